// A child-process command: what to run, with which arguments, environment and
// start-up attributes. Building a command starts nothing; the runners in
// common/process_windows.h do that.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"

namespace molvera {

inline constexpr uint32_t kCreateNoWindow = 0x08000000;         // CREATE_NO_WINDOW
inline constexpr uint32_t kCreateNewProcessGroup = 0x00000200;  // CREATE_NEW_PROCESS_GROUP

// Applied by the runner when it creates the child.
struct StartupAttributes {
  bool hide_window = false;     // STARTF_USESHOWWINDOW with SW_HIDE
  uint32_t creation_flags = 0;  // added to the runner's own flags
};

struct Command {
  // A bare name ("reg.exe") is looked up in the folders of PATH only; a name
  // with a separator is a path and is used as given.
  std::string program;
  std::vector<std::string> arguments;
  // "NAME=value" entries added to the installer's own environment; a later
  // entry replaces an earlier one of the same name, whatever its letter case.
  std::vector<std::string> extra_environment;
  // The child's current folder; empty means the system folder (System32),
  // never the installer's own current folder.
  std::string working_folder;
  std::optional<StartupAttributes> startup;
  // How long a waited-for run may take, output included; at the limit the
  // child and everything it started are ended. None: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Hidden window, CREATE_NO_WINDOW. Replaces any attributes set before.
inline void Hide(Command& command) { command.startup = StartupAttributes{true, kCreateNoWindow}; }

// Hidden window, CREATE_NO_WINDOW and CREATE_NEW_PROCESS_GROUP. Replaces any
// attributes set before.
inline void Detach(Command& command) {
  command.startup = StartupAttributes{true, kCreateNoWindow | kCreateNewProcessGroup};
}

// "<program> terminó con el código de salida <code>": the error of a child
// that ran but did not succeed.
inline Error ExitCodeError(std::string_view program, uint32_t exit_code) {
  return Error{Format("%s terminó con el código de salida %d", program, static_cast<unsigned long long>(exit_code))};
}

// "<program> no terminó en <limit>": the error of a child ended at its time
// limit. The limit reads in seconds ("120 s"), or in milliseconds when it is
// not a whole number of seconds.
inline Error TimeLimitError(std::string_view program, std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  if (ms % 1000 == 0) return Error{Format("%s no terminó en %d s", program, ms / 1000)};
  return Error{Format("%s no terminó en %d ms", program, ms)};
}

}  // namespace molvera

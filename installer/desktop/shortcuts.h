// The desktop and Start-menu shortcuts, made by a hidden PowerShell script:
// the script and the command that runs it. Running it is Windows-only, in
// shortcuts_windows.h.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace molvera {

// The script, a fixed text: it reads the install folder and the product name
// from MV_DEST and MV_NAME, the shortcuts' folders from MV_DESKTOP and
// MV_PROGRAMS (asking the system itself for one not given), and never holds
// the folder itself.
extern const std::string_view kShortcutScript;

// "MV_DEST=<dest>" and "MV_NAME=Sistema Molvera".
std::vector<std::string> shortcutEnvironment(const std::string& dest);

// The account's Desktop and Programs folders, as the installer asked them;
// either empty when it could not, and the script then asks itself.
struct ShortcutFolders {
  std::string desktop;
  std::string programs;
};

// The same, with "MV_DESKTOP=<desktop>" and "MV_PROGRAMS=<programs>", each
// empty when not known.
std::vector<std::string> shortcutEnvironment(const std::string& dest, const ShortcutFolders& folders);

// How long PowerShell may take: a script held by a blocking policy, a scan or
// a COM call that never returns must not keep the installer open for good.
inline constexpr std::chrono::milliseconds kPowerShellTimeLimit{120'000};

// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>,
// hidden, with the extra environment entries, within kPowerShellTimeLimit.
Command psCommand(std::string_view script, const std::vector<std::string>& extra_environment);

// "<run error>: <output without leading and trailing white space>".
Error psFailure(const Error& run_error, std::string_view output);

}  // namespace molvera

// Running the real InstaladorMolvera.exe in a sandbox and answering its
// message boxes the way a user would, from the outside: the boxes are found
// as top-level windows of the installer's process, read (caption, text,
// buttons, style) and answered by pressing a button.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace molvera::e2e {

// The caption every box of the installer carries.
inline constexpr const char* kCaption = "Instalador · Sistema Molvera";

// A folder tree of its own for one test, under the build folder:
//   <root>\Descargas          where the installer is copied and started from
//   <root>\Trabajo            the current folder it is started in
//   <root>\Local              LOCALAPPDATA
//   <root>\Perfil             USERPROFILE
//   <root>\Datos              KALDEN_DATA_DIR (when the run sets it)
//   <root>\bin                first folder on PATH, for stand-in programs
//   <root>\registro.txt       MOLVERA_DEMO_RECORD of the demo programs
struct Sandbox {
  std::string root;
  std::string downloads;
  std::string work;
  std::string local_app_data;
  std::string user_profile;
  std::string data_dir;
  std::string stand_ins;
  std::string record_file;

  // %LOCALAPPDATA%\KALDEN\Molvera
  std::string InstallDir() const;
  // The installer's log when KALDEN_DATA_DIR is set to data_dir.
  std::string LogFile() const;
  // Where the installer is copied (Descargas\InstaladorMolvera.exe).
  std::string InstallerCopy() const;
};

// Deletes whatever an earlier run left and makes the folders of a fresh
// sandbox named after the running test (suite.name, made file-name safe).
Sandbox NewSandbox(const std::string& label = "");

// kYesOrOk: Yes to a question, OK to a notice (for a run that may get
// either, such as one of two installers started at once).
enum class Answer { kYes, kNo, kOk, kYesOrOk };

struct Box {
  std::string caption;
  std::string text;
  bool yes = false, no = false, ok = false, cancel = false;  // which buttons exist
  bool topmost = false;  // WS_EX_TOPMOST (Wine 8 does not set it for MB_TOPMOST)
  // "question", "error", "warning", "information", "none", or "shown" when
  // the box shows an icon that cannot be told from here (Wine, another process).
  std::string icon;
  double seconds = 0;  // since the installer was started
  DWORD process_id = 0;  // the process that shows it
  bool IsQuestion() const { return yes && no && !ok; }
  bool IsError() const { return ok && !yes && !no && icon != "question" && icon != "none"; }
};

struct RunOptions {
  // One answer per box, in order. A box beyond the list is answered No (or
  // OK) and reported in RunResult::problems.
  std::vector<Answer> answers;
  // KALDEN_DATA_DIR = sandbox.data_dir; false removes the variable.
  bool set_data_dir = true;
  // Environment changes after the sandbox's own: (name, value) sets,
  // (name, nullopt) removes. Names compare case-insensitively.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Folders put on PATH before sandbox.stand_ins and the inherited PATH.
  std::vector<std::string> path_first;
  // Where the installer is started; default sandbox.work.
  std::string working_folder;
  // The executable to run; default: a fresh copy of the built installer at
  // sandbox.InstallerCopy().
  std::string executable;
  // Called with each box before it is answered (e.g. to look at the disk).
  void (*on_box)(const Box&, void* context) = nullptr;
  void* on_box_context = nullptr;
  std::chrono::milliseconds box_timeout{30000};
  std::chrono::milliseconds exit_timeout{60000};
  // Read and answer the boxes of any other process than the test's, not
  // only the installer's own: those of an installer it starts.
  bool boxes_of_any_process = false;
  // Print each box read to standard output.
  bool print_boxes = true;
};

struct RunResult {
  bool started = false;
  bool exited = false;
  DWORD process_id = 0;  // the installer started
  DWORD exit_code = 0xFFFFFFFF;
  double exit_seconds = 0;  // since start
  std::vector<Box> boxes;
  // Everything that went wrong with the run itself: start failure, timeouts,
  // unexpected boxes. Empty for a clean run.
  std::vector<std::string> problems;
};

// The built installer (the path the build compiled in), or the one that
// MOLVERA_E2E_INSTALLER names: another build's, such as a signed release.
std::string BuiltInstaller();
// The version stamped into it: the build's own, or the one
// MOLVERA_E2E_INSTALLER_VERSION gives beside MOLVERA_E2E_INSTALLER.
std::string BuiltInstallerVersion();

RunResult RunInstaller(const Sandbox& sandbox, const RunOptions& options);

// "Yes/No", "OK", ... and the text, for failure messages.
std::string Describe(const Box& box);

}  // namespace molvera::e2e

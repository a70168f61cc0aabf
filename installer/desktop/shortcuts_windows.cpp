#include "installer/desktop/shortcuts_windows.h"

#include <windows.h>
#include <shlobj.h>

#include "common/process_windows.h"
#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/desktop/shortcuts.h"

namespace molvera {

Status psRun(std::string_view script, const std::vector<std::string>& extra_environment) {
  Command command = psCommand(script, extra_environment);
  Result<CapturedRun> run = RunAndCapture(command);
  if (!run) return psFailure(run.error(), "");
  if (run->ended_at_limit) {
    return psFailure(TimeLimitError(command.program, *command.time_limit), run->output);
  }
  if (run->exit_code != 0) {
    return psFailure(ExitCodeError(command.program, run->exit_code), run->output);
  }
  return Ok();
}

namespace {

// FOLDERID_Desktop and FOLDERID_Programs of knownfolders.h, whose
// definitions live in a library the installer does not link.
constexpr GUID kDesktopFolder = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr GUID kProgramsFolder = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};

// The known folder `id` of the account whose token is `token`, as the
// system resolves it for that token (its own profile and environment, not
// this process's); "" when it cannot be had. shell32.dll and ole32.dll are
// loaded from System32 on first use.
std::string knownFolder(const KNOWNFOLDERID& id, HANDLE token) {
  using KnownFolderPathFunction = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using TaskMemFreeFunction = void(WINAPI*)(void*);
  static const SystemLibrary shell32(L"shell32.dll");
  static const SystemLibrary ole32(L"ole32.dll");
  const auto known_folder_path = shell32.Find<KnownFolderPathFunction>("SHGetKnownFolderPath");
  const auto task_mem_free = ole32.Find<TaskMemFreeFunction>("CoTaskMemFree");
  if (!known_folder_path || !task_mem_free) return "";
  PWSTR path = nullptr;
  const HRESULT hr = known_folder_path(id, KF_FLAG_DONT_VERIFY, token, &path);
  std::string folder = SUCCEEDED(hr) && path ? Narrow(path) : "";
  task_mem_free(path);  // also when it failed: the system may have set it
  return folder;
}

ShortcutFolders accountsShortcutFolders() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &raw)) return {};
  const UniqueKernelHandle token(raw);
  return {knownFolder(kDesktopFolder, token.get()), knownFolder(kProgramsFolder, token.get())};
}

}  // namespace

Status createShortcuts(const std::string& dest) {
  return psRun(kShortcutScript, shortcutEnvironment(dest, accountsShortcutFolders()));
}

}  // namespace molvera

#include "installer/desktop/launcher_start_windows.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/process.h"
#include "common/process_windows.h"
#include "common/unique_handle_windows.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {
namespace {

// TokenElevation of the process's token: an administrator's full token, not
// a filtered one. nullopt when the token cannot be read.
std::optional<bool> elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

// "Run as administrator" with UAC on: the installer holds the full token, the
// shell the filtered one. With UAC off both are elevated (and under Wine,
// which runs no shell window, every process is), and the shell would start
// the launcher no differently.
bool elevatedAboveDesktop() {
  if (!elevated(GetCurrentProcess()).value_or(false)) return false;
  const std::optional<std::uint32_t> shell_pid = DesktopShellProcessId();
  if (!shell_pid) return false;
  const UniqueKernelHandle shell(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *shell_pid));
  if (!shell) return false;  // another account's shell: it keeps an administrator out
  return elevated(shell.get()) == false;
}

const LauncherRoutes kSystemRoutes{elevatedAboveDesktop, SessionUserIsOwnAccount, StartThroughDesktopShell,
                                   StartDetachedIn};

std::atomic<const LauncherRoutes*> routes_for_testing{nullptr};

}  // namespace

Status StartDetachedIn(const std::string& program, const std::string& folder) {
  Command command{.program = program, .working_folder = folder};
  Detach(command);
  return StartDetached(command);
}

Status StartLauncher(const std::string& launcher, const std::string& folder) {
  const LauncherRoutes* given = routes_for_testing.load();
  const LauncherRoutes& routes = given ? *given : kSystemRoutes;
  // Another account's shell would start it as that account, from a profile
  // it may not even read: that installation keeps the installer's token.
  if (routes.elevated_above_desktop() && routes.desktop_is_own_account()) {
    if (routes.through_desktop_shell(launcher, folder).ok()) return Ok();
  }
  return routes.detached(launcher, folder);
}

void SetLauncherRoutesForTesting(const LauncherRoutes* routes) { routes_for_testing = routes; }

}  // namespace molvera

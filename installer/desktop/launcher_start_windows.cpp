#include "installer/desktop/launcher_start_windows.h"

#include <windows.h>

#include <atomic>

#include "common/process.h"
#include "common/process_windows.h"
#include "common/unique_handle_windows.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {
namespace {

const LauncherRoutes kSystemRoutes{ElevatedAboveDesktopShell, SessionUserIsOwnAccount, StartThroughDesktopShell,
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

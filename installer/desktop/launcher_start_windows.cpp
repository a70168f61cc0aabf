#include "installer/desktop/launcher_start_windows.h"

#include <windows.h>

#include <atomic>

#include "common/process.h"
#include "common/process_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {
namespace {

// On either route, as the hand-over starts the new installer; not waited for.
Status startAsDesktopUser(const std::string& program, const std::string& folder) {
  DWORD error = ERROR_SUCCESS;
  for (const DesktopRoute route : {DesktopRoute::kWithToken, DesktopRoute::kUnderShell}) {
    const DesktopStart start = StartAsDesktopUser(route, program, folder, true);
    if (start.process) return Ok();
    error = start.error;
  }
  return Error{SystemErrorText("no se pudo iniciar " + program + " como el usuario del escritorio", error)};
}

const LauncherRoutes kSystemRoutes{ElevatedAboveDesktopShell, SessionUserIsOwnAccount, startAsDesktopUser,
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
    if (routes.as_desktop_user(launcher, folder).ok()) return Ok();
  }
  return routes.detached(launcher, folder);
}

void SetLauncherRoutesForTesting(const LauncherRoutes* routes) { routes_for_testing = routes; }

}  // namespace molvera

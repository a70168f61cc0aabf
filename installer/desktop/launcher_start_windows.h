// Starting the product's programs once installed, detached: the printer-setup
// tool as any program (it asks for administrator itself), the launcher as
// the desktop's user even when the installer runs elevated.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera {

// Starts program, hidden, with working folder `folder`, as a detached child
// of the installer (with the installer's token), not waited for.
Status StartDetachedIn(const std::string& program, const std::string& folder);

// Starts the launcher from `folder`. An installer elevated above the desktop
// shell ("Run as administrator" on the desktop's own account, where it could
// not hand itself over) starts it with the shell's token
// (StartAsDesktopUser), so that it runs unelevated as a double-click would
// run it; otherwise, or when neither route takes it, it is started as a
// detached child.
Status StartLauncher(const std::string& launcher, const std::string& folder);

// The facts and the two routes StartLauncher chooses between.
struct LauncherRoutes {
  // The installer's token is elevated and the desktop shell's is not.
  bool (*elevated_above_desktop)() = nullptr;
  // The session's user is the installer's own account.
  bool (*desktop_is_own_account)() = nullptr;
  Status (*as_desktop_user)(const std::string& program, const std::string& folder) = nullptr;
  Status (*detached)(const std::string& program, const std::string& folder) = nullptr;
};

// From now on StartLauncher asks `routes` instead of the system; nullptr
// gives the system's back.
void SetLauncherRoutesForTesting(const LauncherRoutes* routes);

}  // namespace molvera

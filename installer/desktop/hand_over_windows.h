// "Run as administrator" on the desktop's own account: before it asks or
// writes anything, the installer hands itself to that account's desktop. It
// starts its own image again, without arguments, with the desktop shell's
// unelevated token (installer/desktop/start_as_desktop_user_windows.h), waits
// for it and ends with its status: the new installer does the whole
// installation (one confirmation, as always), and whoever started this one
// (a script, a deployment tool) is told how that went.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {

// Before the one-installer lock and the first question. The status this
// installer ends with when it handed itself over: the new installer's own,
// unchanged, whenever it ends. nullopt when it goes on itself: not elevated
// above its own desktop (an ordinary run, UAC off, another account's
// elevation), or neither route could start the image as the desktop's user
// (an image that user cannot reach, both routes refused). An installer that
// goes on elevated above its own desktop first takes its folders from the
// system instead of the environment (UseTheProfilesOwnFolders). The
// installer started runs with the shell's unelevated token, so it never
// hands over in turn.
std::optional<std::uint32_t> HandedToDesktopUser();

// LOCALAPPDATA set to the profile's own folder, as the system keeps it for
// the installer's account (the profile list of the machine, which only
// administrators may change), and KALDEN_DATA_DIR removed: an elevated
// process inherits the user's environment, which any program of the user
// may set (HKCU\Environment), and would otherwise install and log wherever
// it says. Left as it is when the profile folder cannot be had.
void UseTheProfilesOwnFolders();

// A new installer started on one route: its exit status once it ended, or
// the system's code for why it could not be started.
struct NewInstaller {
  std::optional<std::uint32_t> exit_status;
  DWORD error = ERROR_SUCCESS;
};

// Whether a start refused with `error` would be refused on every route: the
// image or its folder is out of the desktop user's reach (a folder only
// administrators may read, a drive mapped only in the elevated logon, a
// share reached with the administrator's credentials), or marked to run
// elevated only.
bool OutOfDesktopUsersReach(DWORD error);

// The facts and the start HandedToDesktopUser weighs, in its order.
struct HandOverRoutes {
  bool (*elevated_above_desktop)() = nullptr;  // the installer's token is, the shell's is not
  bool (*desktop_is_own_account)() = nullptr;  // the session's user is the installer's account
  // This image started as the desktop's user on route, and waited for.
  NewInstaller (*run_as_desktop_user)(DesktopRoute route) = nullptr;
  void (*use_the_profiles_own_folders)() = nullptr;
};

// From now on HandedToDesktopUser asks `routes` instead of the system;
// nullptr gives the system's back.
void SetHandOverRoutesForTesting(const HandOverRoutes* routes);

}  // namespace molvera

// "Run as administrator" on the desktop's own account: before it asks or
// writes anything, the installer hands itself to that account's desktop. It
// starts its own image again, without arguments, through the desktop shell
// (as a double-click would start it: unelevated, with the desktop user's own
// environment and profile), and ends. The new installer, unelevated, does
// the whole installation; the user sees one confirmation, as always.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/unique_handle_windows.h"

namespace molvera {

// Before the one-installer lock and the first question: true when this
// installer handed itself over (it then ends with status 0 at once). False
// when it goes on itself: not elevated above its own desktop (an ordinary
// run, UAC off, another account's elevation), started by an installer that
// handed itself over (never twice, should the new one come up elevated
// again), or the shell did not take the start. An installer that goes on
// elevated above its own desktop first takes its folders from the system
// instead of the environment (UseTheProfilesOwnFolders).
bool HandedToDesktopUser();

// LOCALAPPDATA set to the profile's own folder, as the system keeps it for
// the installer's account (the profile list of the machine, which only
// administrators may change), and KALDEN_DATA_DIR removed: an elevated
// process inherits the user's environment, which any program of the user
// may set (HKCU\Environment), and would otherwise install and log wherever
// it says. Left as it is when the profile folder cannot be had.
void UseTheProfilesOwnFolders();

// The hand-over's own start: image, from its folder, shown, through the
// desktop shell, with the marker (below) up until the new installer tells
// it has come up, for at most wait_ms. An error when the shell did not take it.
Status StartAgainAsDesktopUser(const std::string& image, std::uint32_t wait_ms);

// What an installer that hands itself over keeps up for the new one: a named
// event of this account and session, which the new one finds and sets.
class HandOverMarker {
 public:
  HandOverMarker();  // up, unless it cannot be made
  HandOverMarker(const HandOverMarker&) = delete;
  HandOverMarker& operator=(const HandOverMarker&) = delete;

  bool up() const { return event_.valid(); }
  // Waits until a new installer told it (TellHandingInstaller), at most
  // wait_ms; true when told.
  bool WaitUntilTold(std::uint32_t wait_ms) const;

 private:
  UniqueKernelHandle event_;
};

// In the installer that was started: true when an installer that handed
// itself over is waiting for it (its marker is up), which is then told.
bool TellHandingInstaller();

// The facts and the start HandedToDesktopUser weighs, in its order.
struct HandOverRoutes {
  bool (*started_by_hand_over)() = nullptr;   // TellHandingInstaller
  bool (*elevated_above_desktop)() = nullptr;  // the installer's token is, the shell's is not
  bool (*desktop_is_own_account)() = nullptr;  // the session's user is the installer's account
  Status (*start_again)() = nullptr;           // this image, through the shell
  void (*use_the_profiles_own_folders)() = nullptr;
};

// From now on HandedToDesktopUser asks `routes` instead of the system;
// nullptr gives the system's back.
void SetHandOverRoutesForTesting(const HandOverRoutes* routes);

}  // namespace molvera

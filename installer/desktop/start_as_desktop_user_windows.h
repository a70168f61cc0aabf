// Starting a program as the desktop's own user: an elevated installer starts
// it with the desktop shell's unelevated token, as a double-click would,
// instead of its own, and keeps a handle to the process it started.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "common/unique_handle_windows.h"

namespace molvera {

// The two ways of starting a program as the shell's user, in the order they
// are tried:
// - kWithToken: CreateProcessWithTokenW with a duplicate of the shell's token.
//   The documented call for this; the installer stays the new process's
//   parent, as an onlooker (an antivirus, a deployment tool) expects. It
//   needs the Secondary Logon service (started on demand; refused where it
//   is disabled) and SeImpersonatePrivilege (refused with 1314 where an
//   administrator's token lacks it).
// - kUnderShell: CreateProcessW with the shell as the new process's parent
//   (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS), which then takes its token, job
//   and drive map from the shell, with the environment of the shell's user.
//   Needs neither the service nor the privilege; tried second because a
//   process whose parent is set by another is what security programs watch
//   for.
enum class DesktopRoute { kWithToken, kUnderShell };

// A program started as the desktop's user; error is the system's code when
// it could not be started (process then invalid).
struct DesktopStart {
  UniqueKernelHandle process;
  DWORD error = ERROR_SUCCESS;
};

// Starts program with working folder `folder` (one the shell's user can
// reach: the program's own, as Explorer starts a double-clicked one) on
// route, as the desktop shell's user, its window hidden when `hidden`, after checking the token it would get:
// the installer's own account, this session, not elevated (checked on the
// duplicate itself: the shell's process id could have been reused since the
// shell's window was asked). No handle is inherited. The new process may
// take the foreground. An error when there is no such shell or the token is
// none of that. The one place both the hand-over and the launcher's start
// use.
DesktopStart StartAsDesktopUser(DesktopRoute route, const std::string& program, const std::string& folder,
                                bool hidden);

// True when the installer's token is elevated and the desktop shell's is not
// ("Run as administrator" with UAC on: the installer holds the full token,
// the shell the filtered one). With UAC off both are elevated (and under
// Wine, which runs no shell window, every process is), and the shell's token
// would start a program no differently. False too when there is no shell,
// or it is another account's, which keeps an administrator out.
bool ElevatedAboveDesktopShell();

// For the test build of the installer: from now on the installer is taken
// to run elevated above its desktop, and the desktop's user is the
// installer's own token (not checked), so that the routes' real calls run
// under Wine, which has no shell window and no split token.
void TakeOwnTokenAsDesktopUserForTesting(bool on);

}  // namespace molvera

// Starting a program as the desktop's own user: an elevated installer hands
// the start to the desktop shell, which starts it as a double-click would,
// with the shell's unelevated token, instead of starting it with its own.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera {

// Starts program, hidden, with working folder `folder`, through the
// ShellExecute of the desktop shell's window (IShellDispatch2). An error when
// there is no desktop shell window to ask or it refuses. One that has not
// answered within a few seconds is left with the request (success: it may
// still start the program); once the shell took the start, how it goes is
// the shell's (it shows its own box if the program cannot be started). COM
// (ole32.dll, oleaut32.dll) is loaded from System32 on the first call.
Status StartThroughDesktopShell(const std::string& program, const std::string& folder);

// The same, with the program's window shown as a double-click shows it.
Status StartShownThroughDesktopShell(const std::string& program, const std::string& folder);

// True when the installer's token is elevated and the desktop shell's is not
// ("Run as administrator" with UAC on: the installer holds the full token,
// the shell the filtered one). With UAC off both are elevated (and under
// Wine, which runs no shell window, every process is), and the shell would
// start a program no differently. False too when there is no shell, or it
// is another account's, which keeps an administrator out.
bool ElevatedAboveDesktopShell();

}  // namespace molvera

// The operating system's own text for a Win32 error code, in the user's language.
#pragma once

#include <windows.h>

#include <string>

namespace molvera {

// FormatMessageW's text without its trailing line break, as UTF-8 (Winsock's
// codes included). Codes the system has no text for give "error <code>".
std::string SystemMessage(DWORD code);

// "<what>: <SystemMessage(code)>", the shape of every error our Win32 layer returns.
std::string SystemErrorText(const std::string& what, DWORD code);

}  // namespace molvera

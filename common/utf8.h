// Conversions between the UTF-8 used everywhere inside the program and the
// UTF-16 of the Windows boundary. Portable: no <windows.h> here.
#pragma once

#include <string>
#include <string_view>

namespace molvera {

// Ill-formed UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Whether text is well-formed UTF-8, the test Utf8ToUtf16 applies: no
// overlong forms, surrogates or code points above U+10FFFF.
bool IsValidUtf8(std::string_view text);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows; these spare every caller the casts.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);
#endif

}  // namespace molvera

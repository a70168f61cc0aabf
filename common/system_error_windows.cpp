/*
 * Turns a Win32 error code into one line of UTF-8 text from the system's message table, or "error
 * <code>" when there is none.
 */
#include "common/system_error_windows.h"

#include <string>

#include "common/utf8.h"

namespace molvera {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the call stores a LocalAlloc'd pointer into buffer, hence the cast of its
  // address; language 0 lets the system choose.
  DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer) {
    std::wstring wide(buffer, length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) wide.pop_back();
    // Keep the error on one line even if the system text has several.
    for (wchar_t& c : wide) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    text = Narrow(wide);
  }
  if (buffer) LocalFree(buffer);
  // A code with no text, or text that was only line breaks and spaces, gives for example "error
  // 1234" for code 1234.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::string SystemErrorText(const std::string& what, DWORD code) { return what + ": " + SystemMessage(code); }

}  // namespace molvera

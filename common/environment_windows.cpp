#include <windows.h>

#include "common/environment.h"
#include "common/utf8.h"

namespace molvera {

std::string GetEnv(const char* name) {
  std::wstring wide_name = Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return "";  // unset, or set to the empty string
    if (length < value.size()) {
      value.resize(length);
      return Narrow(value);
    }
    value.resize(length);  // too small: length includes the terminator
  }
}

std::string HomeDir() { return GetEnv("USERPROFILE"); }

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    // Entries such as "=C:=C:\dir" hold the per-drive current folders; they are kept.
    entries.push_back(Narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace molvera

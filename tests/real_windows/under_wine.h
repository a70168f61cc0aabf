// Telling Wine from real Windows, for the tests that only mean something on
// real Windows: Wine's ntdll exports wine_get_version, Windows' never does.
#pragma once

#include <windows.h>

namespace molvera::testing_support {

inline bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace molvera::testing_support

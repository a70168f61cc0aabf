/*
 * Loads a DLL from System32 alone and hands out its functions, keeping the load's error for later
 * lookups.
 */
#include "common/system_library_windows.h"

namespace molvera {

SystemLibrary::SystemLibrary(const wchar_t* file)
    : module_(LoadLibraryExW(file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (!module_) load_error_ = GetLastError();
}

SystemLibrary::AnyFunction SystemLibrary::Entry(const char* name) const {
  if (!module_) {
    // Restores the load's error, so callers read it through GetLastError whatever ran since the
    // constructor.
    SetLastError(load_error_);
    return nullptr;
  }
  return reinterpret_cast<AnyFunction>(GetProcAddress(module_.get(), name));
}

}  // namespace molvera

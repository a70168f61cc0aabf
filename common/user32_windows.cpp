#include "common/user32_windows.h"

#include <windows.h>

#include "common/unique_handle_windows.h"

namespace molvera {

void (*User32Entry(const char* name))() {
  // A function-local static is initialised exactly once, whichever thread comes first.
  static const UniqueModule user32(LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!user32) return nullptr;
  return reinterpret_cast<void (*)()>(GetProcAddress(user32.get(), name));
}

}  // namespace molvera

#include "common/user32_windows.h"

#include "common/system_library_windows.h"

namespace molvera {

void (*User32Entry(const char* name))() {
  // A function-local static is initialised exactly once, whichever thread comes first.
  static const SystemLibrary user32(L"user32.dll");
  return user32.Find<void (*)()>(name);
}

}  // namespace molvera

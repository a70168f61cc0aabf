// A DLL of System32 that the program loads itself, on first use, instead of
// importing it at load time: from System32 only, never from the program's
// folder, the current folder or PATH, where a download could have planted a
// copy.
#pragma once

#include "common/unique_handle_windows.h"

namespace molvera {

class SystemLibrary {
 public:
  // Loads file ("user32.dll") from System32; a missing library leaves every
  // Find empty.
  explicit SystemLibrary(const wchar_t* file);

  // The named function, cast to Function; nullptr when the library or the
  // function is missing, with the reason in GetLastError.
  template <typename Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(Entry(name));
  }

 private:
  using AnyFunction = void (*)();
  AnyFunction Entry(const char* name) const;

  UniqueModule module_;
  DWORD load_error_ = 0;
};

}  // namespace molvera

// user32.dll, loaded from System32 on first use and kept for the rest of the
// process, so that the program does not import it at load time.
#pragma once

namespace molvera {

// The named function of user32.dll, cast to Function; nullptr when the
// library or the function is missing. Safe from any thread.
void (*User32Entry(const char* name))();

template <typename Function>
Function User32Function(const char* name) {
  return reinterpret_cast<Function>(User32Entry(name));
}

}  // namespace molvera

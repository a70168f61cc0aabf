#include "installer/mitigations_windows.h"

#include <windows.h>

// The image's load configuration. Its DependentLoadFlags (the word after
// CSDVersion, still named Reserved1 in mingw-w64's headers) tells the loader to
// resolve the executable's own imports from System32 only, before any of our
// code runs. The linker does not fill in the load-configuration directory
// entry; installer/build_steps/set_load_config.py does it after linking and
// checks the value.
extern "C" __attribute__((used)) constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};

namespace molvera {

void ApplyMitigations() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace molvera

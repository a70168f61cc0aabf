// Loads each DLL named on its command line by bare name, with the default
// search order and no defence of its own; exits with the number that loaded.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int loaded = 0;
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (LoadLibraryW(argv[i])) ++loaded;
  }
  return loaded;
}

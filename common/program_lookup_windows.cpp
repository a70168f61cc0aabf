#include <windows.h>

#include "common/program_lookup.h"
#include "common/utf8.h"

namespace molvera {

bool IsExistingFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace molvera

/*
 * Tells whether a path names something that exists and is not a directory.
 */
#include <sys/stat.h>

#include "common/program_lookup.h"

namespace molvera {

bool IsExistingFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace molvera

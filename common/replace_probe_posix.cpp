#include "common/replace_probe.h"

#include "common/file_system_layer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace molvera::fs {

// A POSIX rename replaces a file whoever has it open: nothing to ask.
Status ProbeReplaceable(const std::string&) { return Ok(); }

// The link itself, as the rename replaces the name.
Result<bool> CheckOldFile(const std::string& path) {
  struct stat info {};
  if (lstat(PosixPath(path).c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Error{"no se pudo reemplazar " + path + ": " + std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) return Error{"no se pudo reemplazar " + path + ": " + std::strerror(EISDIR)};
  return true;
}

}  // namespace molvera::fs

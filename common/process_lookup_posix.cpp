/*
 * POSIX platform layer for program lookup: a stat-based file check, the executable's folder from
 * /proc/self/exe and the current folder as untrusted, and no system folders.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/path.h"
#include "common/process_lookup.h"

namespace molvera {

bool IsExistingFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::vector<std::string> UntrustedFolders() {
  std::vector<std::string> folders;
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminating NUL, and a length equal to the buffer may be truncated, so that
  // case is dropped.
  if (length > 0 && static_cast<size_t>(length) < sizeof buffer) {
    folders.push_back(ParentPath(std::string(buffer, static_cast<size_t>(length))));
  }
  if (getcwd(buffer, sizeof buffer)) folders.push_back(CleanPath(buffer));
  return folders;
}

std::vector<std::string> SystemFolders() { return {}; }

}  // namespace molvera

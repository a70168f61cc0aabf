#include <sys/stat.h>

#include "bench/swap_window_times.h"

namespace bench {

std::optional<int64_t> ChangeTimeNs(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  return int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

}  // namespace bench

#include <windows.h>

#include "bench/swap_window_times.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace bench {

std::optional<int64_t> ChangeTimeNs(const std::string& path) {
  // Attributes only, sharing everything: the question changes nothing.
  molvera::UniqueKernelHandle file(CreateFileW(molvera::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_BASIC_INFO info{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info)) return std::nullopt;
  return info.ChangeTime.QuadPart * 100;
}

}  // namespace bench

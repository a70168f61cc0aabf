#include "common/file_holders.h"

#include <windows.h>

#include <algorithm>

#include "common/folder_processes_windows.h"
#include "common/program_name_windows.h"
#include "common/restart_manager_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

std::string FileName(const std::wstring& image) {
  const size_t separator = image.find_last_of(L"\\/");
  return Narrow(separator == std::wstring::npos ? image : image.substr(separator + 1));
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The image file of the process the Restart Manager named, if it is still
// that process (started at that time, not a later one under a reused id).
std::string ImageFileOf(const RM_UNIQUE_PROCESS& named) {
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, named.dwProcessId));
  if (!process) return "";
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
      !SameTime(created, named.ProcessStartTime)) {
    return "";
  }
  std::vector<wchar_t> image(32768);
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return "";
  return FileName(std::wstring(image.data(), length));
}

class Programs {
 public:
  void Add(DWORD id, const std::string& shown) {
    if (shown.empty() || std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
    ids_.push_back(id);
    if (std::find(shown_.begin(), shown_.end(), shown) == shown_.end()) shown_.push_back(shown);
  }
  bool Has(DWORD id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::vector<std::string> Take() { return std::move(shown_); }

 private:
  std::vector<DWORD> ids_;
  std::vector<std::string> shown_;
};

}  // namespace

std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& install_folder) {
  Programs programs;
  for (const FolderProcess& process : ProcessesIn({install_folder}, 0)) {
    programs.Add(process.id, ShownProgram(ProgramName(process.image), FileName(process.image)));
  }
  std::vector<std::wstring> wide;
  for (const std::string& file : files) wide.push_back(Widen(file));
  const DWORD self = GetCurrentProcessId();
  for (const RestartManagerHolder& holder : RestartManagerHolders(wide)) {
    const DWORD id = holder.process.dwProcessId;
    if (id == self || programs.Has(id)) continue;
    programs.Add(id, ShownProgram(Narrow(holder.app_name), ImageFileOf(holder.process)));
  }
  return programs.Take();
}

}  // namespace molvera

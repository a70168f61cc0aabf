#include "common/folder_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include "common/deadline_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

// The folder as the system spells it in image names (long names instead of
// 8.3 short ones, where the folder exists), with one trailing separator so
// that "node" never takes in "node2".
std::wstring FolderPrefix(const std::string& folder) {
  std::wstring prefix = Widen(folder);
  if (DWORD size = GetLongPathNameW(prefix.c_str(), nullptr, 0); size > 0) {
    std::wstring long_form(size, L'\0');
    DWORD written = GetLongPathNameW(prefix.c_str(), long_form.data(), size);
    if (written > 0 && written < size) prefix.assign(long_form.c_str(), written);
  }
  if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
  return prefix;
}

// Windows compares paths without regard to letter case, by its own case table.
bool LiesIn(std::wstring_view image, const std::wstring& prefix) {
  return image.size() > prefix.size() &&
         CompareStringOrdinal(image.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Every other process whose image lies under one of the prefixes, opened only to be waited for.
std::vector<UniqueKernelHandle> OpenProcessesUnder(const std::vector<std::wstring>& prefixes) {
  std::vector<UniqueKernelHandle> found;
  const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  std::vector<wchar_t> image(32768);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    UniqueKernelHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    const std::wstring_view name(image.data(), length);
    for (const std::wstring& prefix : prefixes) {
      if (LiesIn(name, prefix)) {
        found.push_back(std::move(process));
        break;
      }
    }
  }
  return found;
}

}  // namespace

void WaitForProcessesIn(const std::vector<std::string>& folders, std::chrono::milliseconds limit) {
  const Deadline deadline(limit);
  std::vector<std::wstring> prefixes;
  for (const std::string& folder : folders) prefixes.push_back(FolderPrefix(folder));
  // One after the other with what is left of the limit: the same as waiting
  // for all at once, without WaitForMultipleObjects' 64 handles.
  for (const UniqueKernelHandle& process : OpenProcessesUnder(prefixes)) {
    const DWORD left = deadline.Remaining();
    if (left == 0) return;
    (void)WaitForSingleObject(process.get(), left);
  }
}

}  // namespace molvera

#include "common/folder_processes_windows.h"

#include <windows.h>
#include <tlhelp32.h>

#include "common/deadline_windows.h"
#include "common/folder_processes.h"
#include "common/utf8.h"

namespace molvera {
namespace {

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// The folder as the system spells it in image names (long names instead of
// 8.3 short ones, where the folder exists).
std::wstring LongForm(const std::string& folder) {
  std::wstring path = Widen(folder);
  if (DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0); size > 0) {
    std::wstring long_form(size, L'\0');
    DWORD written = GetLongPathNameW(path.c_str(), long_form.data(), size);
    if (written > 0 && written < size) path.assign(long_form.c_str(), written);
  }
  return path;
}

// Windows compares paths without regard to letter case, by its own case table.
bool Begins(std::wstring_view path, const std::wstring& prefix) {
  return !prefix.empty() && path.size() > prefix.size() &&
         CompareStringOrdinal(path.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring FinalPath(const std::wstring& path) {
  // No access asked: enough to name the file, and refused by no sharing mode.
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  const UniqueKernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return L"";
  std::wstring final_path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return L"";
    if (length < final_path.size()) {
      final_path.resize(length);
      if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + final_path.substr(7);
      if (final_path.rfind(L"\\\\?\\", 0) == 0) return final_path.substr(4);
      return final_path;
    }
    final_path.assign(length, L'\0');  // the size it needs, its NUL included
  }
  return L"";
}

ImageFolder::ImageFolder(const std::string& folder) : spelled_(WithSeparator(LongForm(folder))) {
  if (std::wstring final_path = FinalPath(Widen(folder)); !final_path.empty()) final_ = WithSeparator(final_path);
}

bool ImageLiesIn(const std::wstring& image, const std::vector<ImageFolder>& folders) {
  for (const ImageFolder& folder : folders) {
    if (Begins(image, folder.spelled_)) return true;
  }
  std::wstring final_image;
  bool looked = false;
  for (const ImageFolder& folder : folders) {
    if (folder.final_.empty()) continue;
    if (!looked) {
      final_image = FinalPath(image);
      looked = true;
    }
    if (Begins(final_image, folder.final_)) return true;
  }
  return false;
}

std::vector<FolderProcess> ProcessesIn(const std::vector<std::string>& folders, DWORD access) {
  std::vector<FolderProcess> found;
  if (folders.empty()) return found;
  std::vector<ImageFolder> matched;
  for (const std::string& folder : folders) matched.emplace_back(folder);
  const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  std::vector<wchar_t> image(32768);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    UniqueKernelHandle process(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    std::wstring name(image.data(), length);
    if (ImageLiesIn(name, matched)) found.push_back({entry.th32ProcessID, std::move(process), std::move(name)});
  }
  return found;
}

void WaitForProcessesIn(const std::vector<std::string>& folders, std::chrono::milliseconds limit) {
  const Deadline deadline(limit);
  // One after the other with what is left of the limit: the same as waiting
  // for all at once, without WaitForMultipleObjects' 64 handles.
  for (const FolderProcess& process : ProcessesIn(folders, SYNCHRONIZE)) {
    const DWORD left = deadline.Remaining();
    if (left == 0) return;
    (void)WaitForSingleObject(process.handle.get(), left);
  }
}

}  // namespace molvera

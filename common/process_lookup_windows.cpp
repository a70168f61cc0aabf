#include <windows.h>

#include "common/path.h"
#include "common/process_lookup.h"
#include "common/process_windows.h"
#include "common/utf8.h"

namespace molvera {

bool IsExistingFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> UntrustedFolders() {
  std::vector<std::string> folders;
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) break;
    if (length < module.size()) {
      module.resize(length);
      folders.push_back(ParentPath(Narrow(module)));
      break;
    }
    module.resize(module.size() * 2);  // truncated: try a larger buffer
  }
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed != 0) {
    std::wstring current(needed, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, current.data());
    if (length != 0 && length < needed) {
      current.resize(length);
      folders.push_back(Narrow(current));
    }
  }
  return folders;
}

std::vector<std::string> SystemFolders() {
  std::vector<std::string> folders;
  if (std::string system = SystemFolder(); !system.empty()) folders.push_back(system);
  // The shared Windows folder: under Terminal Services, GetWindowsDirectoryW
  // may give a private folder of the user's, which anyone logged on as that
  // user can write to.
  wchar_t windows[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length != 0 && length < MAX_PATH) folders.push_back(Narrow(std::wstring(windows, length)));
  return folders;
}

}  // namespace molvera

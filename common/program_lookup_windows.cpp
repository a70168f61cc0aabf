/*
 * Tells whether a path is an existing non-folder, and lists the folder holding the running
 * executable followed by the current folder. Either one is left out when the system cannot report
 * it.
 */
#include <windows.h>

#include "common/path.h"
#include "common/program_lookup.h"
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
    // GetModuleFileNameW returns the full buffer size when it truncates, so a length equal to the
    // size retries with twice the buffer (260, 520, 1040 and so on); 0 means failure and adds no
    // folder.
    DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) break;
    if (length < module.size()) {
      module.resize(length);
      folders.push_back(ParentPath(Narrow(module)));
      break;
    }
    module.resize(module.size() * 2);  // truncated: try a larger buffer
  }
  // The first call returns the size including the terminating null, and the second the length
  // without it. length < needed confirms the folder did not grow between the two calls; otherwise
  // it is left out.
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

}  // namespace molvera

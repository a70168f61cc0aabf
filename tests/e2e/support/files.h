// Looking at what an installation left on disk, from a test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace molvera::e2e {

struct TreeFile {
  uint64_t size = 0;
  uint32_t crc32 = 0;
};

// Every file under root, keyed by its path relative to root with '/'
// separators (folders only through their files). Empty when root is missing.
std::map<std::string, TreeFile> ListTree(const std::string& root);

// Every folder under root, relative, '/' separators.
std::vector<std::string> ListFolders(const std::string& root);

// The listing of the archive the installer carries (written by the build;
// MOLVERA_E2E_ARCHIVE_LISTING names another build's, beside MOLVERA_E2E_INSTALLER):
// name -> size and CRC-32, in archive order in `order`.
struct ArchiveListing {
  std::map<std::string, TreeFile> files;
  std::vector<std::string> order;
};
ArchiveListing ReadArchiveListing();

bool Exists(const std::string& path);
std::optional<std::string> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
bool CopyInto(const std::string& from, const std::string& to);
bool MakeFolders(const std::string& path);
bool RemoveFile(const std::string& path);
// Deletes a folder tree (best effort; true when it is gone).
bool RemoveTree(const std::string& path);

// Splits text into lines at "\r\n" (a last line without one is kept).
std::vector<std::string> CrLfLines(const std::string& text);
std::vector<std::string> SplitTabs(const std::string& line);

// Holds a file open for reading with read sharing only, as a running program
// holds its own executable: it can be neither replaced nor deleted.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The system folder (GetSystemDirectoryW) and the shared Windows folder
// (GetSystemWindowsDirectoryW).
std::string SystemDirectory();
std::string WindowsDirectory();

// A Windows path for a path the build compiled in (Unix paths are seen on Z:).
std::string WindowsPath(const std::string& build_path);

}  // namespace molvera::e2e

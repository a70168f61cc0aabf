// Scratch folders for tests, made in the system's temporary folder and
// removed with everything in them when the owner goes away. Paths are UTF-8
// in the form the program uses: '\' separators (on POSIX too, where the file
// layer maps them back).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace molvera::testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, e.g. "C:\users\me\Temp\molvera-1a2b" or "\tmp\molvera-1a2b".
  const std::string& path() const { return path_; }
  // path() joined with a relative name ('/' or '\' separators).
  std::string Join(const std::string& relative) const;

 private:
  std::string path_;
};

// The std::filesystem path for one of our paths.
std::filesystem::path NativePath(const std::string& path);

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// The whole content of a file; "" if it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Writes (or replaces) a file, creating its folder; false on failure.
bool WriteWholeFile(const std::string& path, const std::string& content);
// The relative paths of every file and folder under root, '/' separators,
// folders with a trailing '/', sorted.
std::vector<std::string> ListTree(const std::string& root);

}  // namespace molvera::testing_support

// The processes that run from given folders, as the bridge wait and the names
// of the programs that hold a file both find them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/unique_handle_windows.h"

namespace molvera {

// A folder as an image path is matched against it: as the system spells it
// (long names instead of 8.3 ones) and, where the folder can be opened, as
// its final path (links, junctions and 8.3 names resolved), each with one
// trailing separator so that "node" never takes in "node2".
class ImageFolder {
 public:
  explicit ImageFolder(const std::string& folder);

 private:
  friend bool ImageLiesIn(const std::wstring& image, const std::vector<ImageFolder>& folders);
  std::wstring spelled_;
  std::wstring final_;  // empty when the folder cannot be opened
};

// Whether the image file lies inside one of folders, at any depth: by the
// spelling first, then by the final paths of both where both can be had (the
// image's looked up once, only when no spelling matched). The one place that
// decides it.
bool ImageLiesIn(const std::wstring& image, const std::vector<ImageFolder>& folders);

// The final path of the file or folder at path, without the "\\?\" (or
// "\\?\UNC\" as "\\") the system puts before it; empty when it cannot be had.
std::wstring FinalPath(const std::wstring& path);

struct FolderProcess {
  DWORD id = 0;
  UniqueKernelHandle handle;  // opened with the access asked for
  std::wstring image;         // as the system names it
};

// Every other process whose image lies in one of folders, opened with
// access (PROCESS_QUERY_LIMITED_INFORMATION is added). A process that cannot
// be opened is left out.
std::vector<FolderProcess> ProcessesIn(const std::vector<std::string>& folders, DWORD access);

}  // namespace molvera

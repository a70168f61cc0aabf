// The processes that run from given folders, as the bridge wait and the names
// of the programs that hold a file both find them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/deadline_windows.h"
#include "common/unique_handle_windows.h"

namespace molvera {

// A folder as an image path is matched against it: as the system spells it
// (long names instead of 8.3 ones) and, where the folder can be opened, as
// its final path (links, junctions and 8.3 names resolved), each with one
// trailing separator so that "node" never takes in "node2"; and the NT
// devices of the volumes it lies on (its drive's, and its final path's
// where a link leads to another volume), "\Device\HarddiskVolume3".
class ImageFolder {
 public:
  explicit ImageFolder(const std::string& folder);

 private:
  friend bool ImageLiesIn(const std::wstring& image, const std::wstring& native_image,
                          const std::vector<ImageFolder>& folders);
  std::wstring spelled_;
  std::wstring final_;                 // empty when the folder cannot be opened
  std::vector<std::wstring> volumes_;  // empty when none can be told
};

// Whether an NT path lies on a network file system (\\Device\\Mup, a
// redirector), whose files may take the redirector's time-out to open.
bool OnNetworkDevice(std::wstring_view nt_path);

// The NT device the drive letter of path stands for ("C:\\..." ->
// "\\Device\\HarddiskVolume3"), told without opening anything; empty for a
// path without a drive letter, or a drive that names a folder (subst).
std::wstring DriveDevice(const std::wstring& path);

// Whether the final path of an image may be looked up, given its NT name
// (QueryFullProcessImageNameW with PROCESS_NAME_NATIVE, which opens no
// file) and the NT devices of the folders' volumes: only for an image on
// one of those volumes. Opening an image elsewhere tells nothing (a link
// into the folders would have named the folders' volume), and on a network
// share (\Device\Mup, a redirector) it can block for the redirector's
// time-out, so such an image is never resolved, even where the folders lie
// on a share themselves.
bool ResolvesFinalPath(std::wstring_view native_image, const std::vector<std::wstring>& volumes);

// Whether the image file lies inside one of folders, at any depth: by the
// spelling first, then by the final paths of both where both can be had and
// ResolvesFinalPath allows it (the image's looked up once, only when no
// spelling matched). The one place that decides it, for the bridge wait and
// the programs named as holding a file alike.
bool ImageLiesIn(const std::wstring& image, const std::wstring& native_image, const std::vector<ImageFolder>& folders);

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
// be opened is left out. Once deadline (when given) has passed, no more
// final paths are looked up: only images spelled inside the folders are
// found then.
std::vector<FolderProcess> ProcessesIn(const std::vector<std::string>& folders, DWORD access,
                                       const Deadline* deadline = nullptr);

}  // namespace molvera

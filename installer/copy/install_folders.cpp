#include "installer/copy/install_folders.h"

#include "common/path.h"
#include "installer/copy/extract.h"

namespace molvera {

InstallFolders::InstallFolders(const std::string& dest, FileOps& ops) : dest_(CleanPath(dest)), ops_(ops) {}

Status InstallFolders::Enter(const std::string& folder) {
  if (entered_.count(folder) != 0) return Ok();
  // Only paths below dest are longer than it (the entries' targets are guarded).
  if (folder.size() > dest_.size()) {
    if (Status status = Enter(ParentPath(folder)); !status.ok()) return status;
  }
  Result<fs::Folder> entered = ops_.EnterFolder(folder);
  if (!entered) return entered.error();
  if (*entered == fs::Folder::kMade) made_.push_back(folder);
  entered_.insert(folder);
  return Ok();
}

}  // namespace molvera

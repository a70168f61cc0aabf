#include "installer/copy/install_folders.h"

#include "common/hold_retry.h"
#include "common/path.h"
#include "installer/copy/extract.h"

namespace molvera {

InstallFolders::InstallFolders(const std::string& dest, FileOps& ops) : dest_(CleanPath(dest)), ops_(ops) {}

InstallFolders::~InstallFolders() { ops_.KeepNewFilesInside(nullptr); }

Status InstallFolders::holdParent() {
  Result<fs::HeldFolder> held = ops_.HoldFolder(ParentPath(dest_), nullptr);
  if (!held) return held.status();
  parent_ = std::move(*held);
  return Ok();
}

Status InstallFolders::Enter(const std::string& folder) {
  if (entered_.count(folder) != 0) return Ok();
  const fs::HeldFolder* parent = nullptr;
  if (folder.size() > dest_.size()) {
    // Only paths below dest are longer than it (the entries' targets are guarded).
    const std::string above = ParentPath(folder);
    if (Status status = Enter(above); !status.ok()) return status;
    parent = &entered_.at(above);
  } else {
    if (!parent_.is_held()) {
      if (Status status = holdParent(); !status.ok()) return status;
    }
    parent = &parent_;
  }
  if (Status status = ops_.EnterFolder(folder); !status.ok()) return status;
  Result<fs::HeldFolder> held = ops_.HoldFolder(folder, parent);
  HoldRetry retry;
  while (!held && retry.PauseBeforeRetry(held.error())) held = ops_.HoldFolder(folder, parent);
  if (!held) return held.status();
  const fs::HeldFolder& kept = entered_.emplace(folder, std::move(*held)).first->second;
  if (folder.size() <= dest_.size()) ops_.KeepNewFilesInside(&kept);
  return Ok();
}

}  // namespace molvera

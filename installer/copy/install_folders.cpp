#include "installer/copy/install_folders.h"

#include "common/hold_retry.h"
#include "common/path.h"
#include "installer/archive/name_case.h"
#include "installer/copy/extract.h"

namespace molvera {
std::u16string fileSystemKey(const std::string& name) {
#ifdef _WIN32
  return WindowsNameKey(name);
#else
  return std::u16string(name.begin(), name.end());
#endif
}

namespace {

std::u16string FolderKey(const std::string& folder) { return fileSystemKey(folder); }

}  // namespace

InstallFolders::InstallFolders(const std::string& dest, FileOps& ops) : dest_(CleanPath(dest)), ops_(ops) {
  ops_.UseHeldFolders(this);
}

InstallFolders::~InstallFolders() {
  ops_.KeepNewFilesInside(nullptr);
  ops_.UseHeldFolders(nullptr);
}

const fs::HeldFolder* InstallFolders::HeldAt(const std::string& folder) const {
  auto held = entered_.find(FolderKey(folder));
  return held == entered_.end() ? nullptr : &held->second;
}

Status InstallFolders::holdParent() {
  Result<fs::HeldFolder> held = ops_.HoldFolder(ParentPath(dest_), nullptr);
  if (!held) return held.status();
  parent_ = std::move(*held);
  return Ok();
}

Status InstallFolders::Enter(const std::string& folder) {
  // Two spellings of one folder on Windows are one folder (FolderKey).
  if (entered_.count(FolderKey(folder)) != 0) return Ok();
  const fs::HeldFolder* parent = nullptr;
  if (folder.size() > dest_.size()) {
    // Only paths below dest are longer than it (the entries' targets are guarded).
    const std::string above = ParentPath(folder);
    if (Status status = Enter(above); !status.ok()) return status;
    parent = &entered_.at(FolderKey(above));
  } else {
    if (!parent_.is_held()) {
      if (Status status = holdParent(); !status.ok()) return status;
    }
    parent = &parent_;
  }
  Result<fs::Folder> entered = ops_.EnterFolder(folder);
  if (!entered) return entered.error();
  // Remembered before the hold, so that a folder made but not held is still removed.
  if (*entered == fs::Folder::kMade) made_.push_back(folder);
  Result<fs::HeldFolder> held = ops_.HoldFolder(folder, parent);
  HoldRetry retry;
  while (!held && retry.PauseBeforeRetry(held.error())) held = ops_.HoldFolder(folder, parent);
  if (!held) return held.status();
  const fs::HeldFolder& kept = entered_.emplace(FolderKey(folder), std::move(*held)).first->second;
  if (folder.size() <= dest_.size()) ops_.KeepNewFilesInside(&kept);
  return Ok();
}

void InstallFolders::RemoveMade() {
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
    auto held = entered_.find(FolderKey(*folder));
    if (held == entered_.end()) {
      (void)ops_.RemoveEmptyFolder(*folder);
      continue;
    }
    if (folder->size() <= dest_.size()) ops_.KeepNewFilesInside(nullptr);
    entered_.erase(held);  // the hold ends here
    (void)ops_.RemoveEmptyFolder(*folder);  // one that holds something else now stays
  }
}

}  // namespace molvera

// FileOps' calls through the held folders: each file reached by its name in
// the folder InstallFolders holds for it.
#include <string>

#include "common/path.h"
#include "installer/copy/extract.h"
#include "installer/copy/install_folders.h"

namespace molvera {
namespace {

std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

}  // namespace

Result<const fs::HeldFolder*> FileOps::FolderOf(const std::string& path, fs::HeldFolder& opened) {
  const std::string folder = ParentPath(path);
  if (const InstallFolders* folders = folders_.load()) {
    if (const fs::HeldFolder* held = folders->HeldAt(folder)) return held;
  }
  Result<fs::HeldFolder> held = HoldFolder(folder, nullptr);
  if (!held) return held.error();
  opened = std::move(*held);
  return &opened;
}

Result<fs::FolderFiles::LinkOutcome> FileOps::LinkBackup(const std::string& target, const std::string& backup) {
  fs::HeldFolder opened;
  Result<const fs::HeldFolder*> folder = FolderOf(target, opened);
  if (!folder) return folder.error();
  return files_.Link(**folder, Leaf(target), Leaf(backup), target, backup);
}

Result<fs::FolderFile> FileOps::OpenToMove(const std::string& path) {
  fs::HeldFolder opened;
  Result<const fs::HeldFolder*> folder = FolderOf(path, opened);
  if (!folder) return folder.error();
  return files_.Open(**folder, Leaf(path), path);
}

Status FileOps::Move(fs::FolderFile& file, const std::string& from, const std::string& to) {
  (void)from;  // the file is open already; tests tell calls apart by it
  fs::HeldFolder opened;
  Result<const fs::HeldFolder*> folder = FolderOf(to, opened);
  if (!folder) return folder.error();
  return files_.Move(file, **folder, Leaf(to), to);
}

Status FileOps::RemoveBackup(const std::string& backup, const std::string& target) {
  fs::HeldFolder opened;
  Result<const fs::HeldFolder*> folder = FolderOf(backup, opened);
  if (!folder) return folder.error();
  return files_.Remove(**folder, Leaf(backup), Leaf(target), backup);
}

Status FileOps::SetAttributes(const std::string& path, uint32_t attributes) {
  fs::HeldFolder opened;
  Result<const fs::HeldFolder*> folder = FolderOf(path, opened);
  if (!folder) return folder.error();
  return files_.SetAttributes(**folder, Leaf(path), attributes, path);
}

}  // namespace molvera

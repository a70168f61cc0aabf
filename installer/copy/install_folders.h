// The folders of one extraction, from the install folder's parent down: each
// is made or looked at once per run, refused if it leads elsewhere before
// anything is written in it, and held open until the copy ends, so that
// nobody can swap it for a link meanwhile (common/file_system.h, HeldFolder).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/file_system.h"

namespace molvera {

class FileOps;

// A folder's or file's name as the file system tells one from another:
// Windows folds letter case; the file systems of the native test build do not.
std::u16string fileSystemKey(const std::string& name);

class InstallFolders {
 public:
  // dest: the install folder. Its parent (%LOCALAPPDATA%\KALDEN) is held and
  // refused if it is a link itself; the folders above it are not looked at
  // (a profile redirected elsewhere is legitimate). While this lives, a file
  // made through ops.CreateNew must lie inside dest as the system resolves it.
  InstallFolders(const std::string& dest, FileOps& ops);
  ~InstallFolders();
  InstallFolders(const InstallFolders&) = delete;
  InstallFolders& operator=(const InstallFolders&) = delete;

  // Enters (FileOps::EnterFolder) and holds (FileOps::HoldFolder) every
  // folder from dest down to folder, dest or a folder below it, that this run
  // has not entered yet, outermost first; dest's parent is held first.
  Status Enter(const std::string& folder);

  // Removes again, deepest first, each folder Enter made that is empty now,
  // letting go of its hold first (a held folder cannot be removed). One that
  // holds something else now stays.
  void RemoveMade();

  // The held folder entered as folder (dest or below it), or nullptr. Only
  // read once every folder is entered: the copy's threads share it.
  const fs::HeldFolder* HeldAt(const std::string& folder) const;

 private:
  Status holdParent();

  std::string dest_;
  FileOps& ops_;
  fs::HeldFolder parent_;
  // Node-based: a held folder stays where it is while others are added.
  // By the folder's name as the file system tells folders apart.
  std::unordered_map<std::u16string, fs::HeldFolder> entered_;
  std::vector<std::string> made_;
};

}  // namespace molvera

// The folders of one extraction, from the install folder down: each is made
// or looked at once per run, and refused if it leads elsewhere, before
// anything is written in it.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "common/error.h"

namespace molvera {

class FileOps;

class InstallFolders {
 public:
  // dest: the install folder. The folders above it are not looked at (a
  // profile redirected elsewhere is legitimate).
  InstallFolders(const std::string& dest, FileOps& ops);

  // Enters (FileOps::EnterFolder) every folder from dest down to folder, dest
  // or a folder below it, that this run has not entered yet, outermost first.
  Status Enter(const std::string& folder);

  // The folders Enter made (not found), outermost first.
  const std::vector<std::string>& made() const { return made_; }

 private:
  std::string dest_;
  FileOps& ops_;
  std::unordered_set<std::string> entered_;
  std::vector<std::string> made_;
};

}  // namespace molvera

// One installer at a time for each account, in whichever session it runs (the
// console and a remote desktop of one account are one user, elevated or
// not): two would work on the same ".nuevo" files, and one could rename the
// other's half-written file into place.
#pragma once

#include <string>

#include "common/file_system.h"
#include "common/unique_handle_windows.h"

namespace molvera {

// The lock is a file in the install folder's parent (%LOCALAPPDATA%\KALDEN),
// made and held from construction to destruction (for the installer: its
// whole run), shared with nobody and deleted when closed, so that the system
// lets go of it when the installer ends in any way. No other standard
// account may make a file in that profile folder, so none can take the lock
// first; a name in the kernel's namespaces can be taken by anyone who knows
// it. The folder is made if missing, and held and checked as the install
// folders are (no link) before the file is made; one this made is removed
// again, if empty, when the lock goes.
class SingleInstance {
 public:
  SingleInstance();  // in the parent of DefaultInstallDir()
  explicit SingleInstance(const std::string& folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another installer of this account holds the lock. A lock that
  // cannot be had for any other reason (a link in the folder's place, which
  // the copy then refuses in words) does not stop this one.
  bool another_running() const { return another_running_; }

  // Whether this one holds the lock.
  bool held() const { return lock_.valid(); }

  // Lets go of the lock now, and removes the folder if this made it and it
  // is empty; the destructor does it too. Also for a process that ends with
  // ExitProcess, where no destructor runs: the system lets go of the file,
  // but a folder made for it would stay behind, although nothing was
  // installed.
  void LetGo();

 private:
  std::string folder_;
  bool made_folder_ = false;
  fs::HeldFolder held_folder_;
  UniqueKernelHandle lock_;
  bool another_running_ = false;
};

// LetGo of the lock this process holds, if any (for the fatal path).
void LetGoOfTheInstanceLock();

// The lock's file in folder.
std::string InstanceLockFile(const std::string& folder);

}  // namespace molvera

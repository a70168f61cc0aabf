// The stand-in desktop shell of the account tests
// (tests/windows/stand_in_shell.cpp), started and ended by a test: Wine runs
// no shell window, and neither may a test machine.
#pragma once

#include <windows.h>

#include <string>

#include "common/unique_handle_windows.h"

namespace molvera::testing_support {

class StandInShell {
 public:
  struct Options {
    // Its process grants no one anything (an empty DACL), as another
    // account's process, made with that account's default DACL, grants
    // nothing to an administrator elevated on its desktop.
    bool closed = false;
    // Registers its window as the desktop's shell window; else it only waits.
    bool registered = true;
  };

  // program: the stand-in's path as the build gives it (a Unix path under Wine).
  StandInShell(const std::string& program, Options options);
  // Closes its window and waits for it to end (ends it after 10 s).
  ~StandInShell();
  StandInShell(const StandInShell&) = delete;
  StandInShell& operator=(const StandInShell&) = delete;

  DWORD pid() const { return pid_; }

  // Waits, at most 10 s, until the desktop's shell window is the stand-in's:
  // "" then, else why not.
  std::string WaitUntilRegistered();

 private:
  UniqueKernelHandle process_;
  DWORD pid_ = 0;
  DWORD thread_id_ = 0;
  DWORD start_error_ = 0;
};

}  // namespace molvera::testing_support

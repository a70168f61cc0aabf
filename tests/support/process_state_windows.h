// Whether a process the tests saw is still there, for the checks that a
// runner leaves no child behind.
#pragma once

#include <windows.h>

namespace molvera::testing_support {

// True while a process with this id runs. (An id reused by another program
// meanwhile would count as running: a check can fail wrongly, never pass.)
inline bool StillRunning(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace molvera::testing_support

// A copy of the test child started from a chosen place and left hanging
// until the test ends it: a program running from a folder, its image held
// as Windows holds every running program's.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera::testing_support {

inline std::wstring TestChildImage() {
  std::string path = MOLVERA_TEST_CHILD;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return Widen(path);
}

class RunningCopy {
 public:
  // Copies the test child to image (its folder must exist) and starts it
  // there; with module, a file the child loads as a module first.
  explicit RunningCopy(const std::wstring& image, const std::wstring& module = L"") {
    if (!CopyFileW(TestChildImage().c_str(), image.c_str(), FALSE)) return;
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", L"hang");
    SetEnvironmentVariableW(L"MOLVERA_CHILD_LOAD", module.empty() ? nullptr : module.c_str());
    std::wstring command = L"\"" + image + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &started);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", nullptr);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_LOAD", nullptr);
    if (!ok) return;
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
    id_ = started.dwProcessId;
    WaitForInputIdle(process_.get(), 2000);
    Sleep(200);  // its image mapped and its start recorded
  }
  ~RunningCopy() { End(); }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.get(); }
  void End() {
    if (running()) TerminateProcess(process_.get(), 1);
    if (process_) WaitForSingleObject(process_.get(), 5000);
  }

 private:
  UniqueKernelHandle process_;
  DWORD id_ = 0;
};

}  // namespace molvera::testing_support

#include "tests/support/stand_in_shell_windows.h"

#include <algorithm>

#include "common/utf8.h"

namespace molvera::testing_support {

StandInShell::StandInShell(const std::string& program, Options options) {
  std::string path = program;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine maps / to Z:
  std::replace(path.begin(), path.end(), '/', '\\');
  std::wstring command_line = L"\"" + Widen(path) + L"\"" + (options.registered ? L"" : L" --unregistered");

  SECURITY_DESCRIPTOR security;
  ACL nothing_granted;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), &security, FALSE};
  if (options.closed && !(InitializeSecurityDescriptor(&security, SECURITY_DESCRIPTOR_REVISION) &&
                          InitializeAcl(&nothing_granted, sizeof(nothing_granted), ACL_REVISION) &&
                          SetSecurityDescriptorDacl(&security, TRUE, &nothing_granted, FALSE))) {
    start_error_ = GetLastError();
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The handle CreateProcessW gives has every right, whatever the DACL.
  if (!CreateProcessW(nullptr, command_line.data(), options.closed ? &attributes : nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &info)) {
    start_error_ = GetLastError();
    return;
  }
  process_.reset(info.hProcess);
  CloseHandle(info.hThread);
  pid_ = info.dwProcessId;
  thread_id_ = info.dwThreadId;
}

StandInShell::~StandInShell() {
  if (!process_) return;
  // WM_QUIT ends its message loop, which destroys its window on the way out;
  // a stand-in without a message queue yet is ended at once.
  if (!PostThreadMessageW(thread_id_, WM_QUIT, 0, 0) || WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 10000);
  }
}

std::string StandInShell::WaitUntilRegistered() {
  if (!process_) return "the stand-in shell did not start: error " + std::to_string(start_error_);
  for (int pause = 0; pause < 500; ++pause) {
    DWORD shell_pid = 0;
    HWND shell = GetShellWindow();
    if (shell && GetWindowThreadProcessId(shell, &shell_pid) && shell_pid == pid_) return "";
    if (WaitForSingleObject(process_.get(), 20) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process_.get(), &code);
      return "the stand-in shell ended with status " + std::to_string(code);
    }
  }
  return "the stand-in shell registered no window within 10 s";
}

}  // namespace molvera::testing_support

// For the stand-in programs (fake_powershell.cpp, fake_reg.cpp) that never
// end: the file of process ids they write, so that a test can check that
// none of them outlived the installer, and the copy of themselves they leave
// behind holding their output.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace molvera::e2e {

// Appends "<pid>\n" to the file named by the variable; nothing when it is unset.
inline void AppendStandInPid(const wchar_t* variable, DWORD pid) {
  wchar_t name[4 * MAX_PATH];
  DWORD length = GetEnvironmentVariableW(variable, name, 4 * MAX_PATH);
  if (length == 0 || length >= 4 * MAX_PATH) return;
  HANDLE file =
      CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string line = std::to_string(pid) + "\n";
  DWORD wrote = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(file);
}

// Starts a copy of this program with mode_variable set to mode and
// record_variable removed, handing it this program's standard handles (so it
// holds the same output pipe); its pid, or 0 when it could not be started.
inline DWORD StartStandInCopy(const wchar_t* mode_variable, const wchar_t* mode, const wchar_t* record_variable) {
  SetEnvironmentVariableW(mode_variable, mode);
  SetEnvironmentVariableW(record_variable, nullptr);
  wchar_t self[4 * MAX_PATH];
  GetModuleFileNameW(nullptr, self, 4 * MAX_PATH);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return 0;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// The ids of a pid file; empty when it is missing.
inline std::vector<DWORD> ReadStandInPids(const std::wstring& file) {
  std::ifstream in{std::filesystem::path(file)};
  std::vector<DWORD> pids;
  for (unsigned long pid = 0; in >> pid;) pids.push_back(static_cast<DWORD>(pid));
  return pids;
}

}  // namespace molvera::e2e

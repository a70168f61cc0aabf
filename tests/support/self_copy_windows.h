// Test programs that must leave something running behind them: a copy of
// the program itself, started in another mode, that shares its output.
#pragma once

#include <windows.h>

#include <string>

namespace molvera {

// Starts a copy of this program with mode_variable set to mode and
// record_variable removed, handing it this program's standard handles (so it
// holds the same output pipe); its pid, or 0 when it could not be started.
inline DWORD StartCopyOfThisProgram(const wchar_t* mode_variable, const wchar_t* mode,
                                    const wchar_t* record_variable) {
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

}  // namespace molvera

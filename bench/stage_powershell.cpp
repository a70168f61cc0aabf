// A stand-in powershell.exe for the stage benchmark: it succeeds at once and
// appends the system time (100 ns units) at which it began and ended to the
// file named by MOLVERA_STAGE_RECORD, as "powershell\t<begin>\t<end>\r\n".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

unsigned long long Now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

int wmain() {
  const unsigned long long begin = Now();
  wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"MOLVERA_STAGE_RECORD", path, 4096);
  if (length == 0 || length >= 4096) return 0;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char line[96];
  int size = std::snprintf(line, sizeof line, "powershell\t%llu\t%llu\r\n", begin, Now());
  DWORD wrote = 0;
  WriteFile(file, line, static_cast<DWORD>(size), &wrote, nullptr);
  CloseHandle(file);
  return 0;
}

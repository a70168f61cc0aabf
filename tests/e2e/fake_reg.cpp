// A stand-in for reg.exe that appends what it was handed to the file named
// by MOLVERA_FAKE_REG_RECORD and ends with status 0: planted where the
// installer must never look, it shows whether it was run. When its value name
// (the argument after "/v") is MOLVERA_FAKE_REG_HANG_VALUE, it appends its pid
// to the file named by MOLVERA_FAKE_REG_PIDS and never ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tests/e2e/stand_in_processes.h"
#include "tests/e2e/stand_in_record.h"

namespace {

// The argument after "/v", or "" when there is none.
std::wstring ValueName() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring name;
  for (int i = 1; argv && i + 1 < count; ++i) {
    if (wcscmp(argv[i], L"/v") == 0) {
      name = argv[i + 1];
      break;
    }
  }
  LocalFree(argv);
  return name;
}

}  // namespace

int wmain() {
  molvera::e2e::AppendStandInRecord(L"MOLVERA_FAKE_REG_RECORD");
  wchar_t hang[256];
  DWORD length = GetEnvironmentVariableW(L"MOLVERA_FAKE_REG_HANG_VALUE", hang, 256);
  if (length > 0 && length < 256 && ValueName() == std::wstring(hang, length)) {
    molvera::e2e::AppendStandInPid(L"MOLVERA_FAKE_REG_PIDS", GetCurrentProcessId());
    Sleep(INFINITE);
  }
  return 0;
}

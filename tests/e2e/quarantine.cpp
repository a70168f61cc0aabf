// A virus scanner that quarantines a fresh file: once the installer has
// written and closed FILE.nuevo, the scanner takes it away (deletes it), as
// it would move a file it finds suspect out of reach.
//
//   quarantine.exe FILE RECORD
//
// RECORD gets "ready" once it watches, then "quarantined" once the temporary
// is gone by its hand, or "missed <code>" when the temporary vanished, or
// could not be deleted, before that (or "timeout" after two minutes). Ends
// with status 0 when it quarantined the file, 1 otherwise, 2 for wrong
// arguments.
#include <windows.h>

#include <string>

#include "tests/e2e/watching_stand_in.h"

int wmain(int argc, wchar_t** argv) {
  using molvera::e2e::AppendLine;
  if (argc != 3) return 2;
  const std::wstring temporary = std::wstring(argv[1]) + L".nuevo";
  const std::wstring record = argv[2];
  AppendLine(record, L"ready");
  const ULONGLONG deadline = GetTickCount64() + 120000;
  while (!molvera::e2e::PathExists(temporary)) {
    if (GetTickCount64() > deadline) {
      AppendLine(record, L"timeout");
      return 1;
    }
    Sleep(1);
  }
  while (molvera::e2e::WriterHasItOpen(temporary)) {
    if (GetTickCount64() > deadline) {
      AppendLine(record, L"timeout");
      return 1;
    }
    Sleep(1);
  }
  // Another look at the file (the installer's own check) may keep it a moment.
  for (;;) {
    if (DeleteFileW(temporary.c_str())) {
      AppendLine(record, L"quarantined");
      return 0;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
      AppendLine(record, L"missed " + std::to_wstring(code));
      return 1;
    }
    if (GetTickCount64() > deadline) {
      AppendLine(record, L"missed " + std::to_wstring(code));
      return 1;
    }
    Sleep(1);
  }
}

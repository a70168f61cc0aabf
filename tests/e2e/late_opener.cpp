// A program that opens one of the product's files in the middle of the
// swap (the user starting the product again, an indexer, a backup agent)
// and keeps it: once the temporary TRIGGER, seen first, has vanished (its
// file was renamed into place), FILE is opened for reading sharing nothing,
// so that it can be neither renamed nor replaced, and held until the file
// STOP appears.
//
//   late_opener.exe TRIGGER FILE RECORD STOP
//
// RECORD gets "ready" once it watches, then "held, its temporary still
// there" (the swap had not reached FILE yet) or "held, its temporary gone"
// (too late: FILE was already replaced), or "open failed <code>", or
// "timeout" (two minutes without the trigger), and "released" at the end.
// Status 0 when it held FILE ahead of its replacement, 1 otherwise, 2 for
// wrong arguments.
//
//   late_opener.exe --read TRIGGER FILE RECORD
//
// reads instead, as the running product reads its files: 10 ms after the
// trigger vanished, FILE is opened for reading sharing reading only, read
// and closed at once; RECORD gets "opened" or "open failed <code>". Status
// 0 when it opened FILE.
#include <windows.h>

#include <string>

#include "tests/e2e/watching_stand_in.h"

namespace {

// Waits until trigger has been seen and is gone again; false after two minutes.
bool WaitForTheRename(const std::wstring& trigger) {
  const ULONGLONG deadline = GetTickCount64() + 120000;
  bool seen = false;
  while (!seen || molvera::e2e::PathExists(trigger)) {
    seen = seen || molvera::e2e::PathExists(trigger);
    if (GetTickCount64() > deadline) return false;
    if (!seen) Sleep(1);  // once seen, watched without a pause: the swap is quick
  }
  return true;
}

int ReadOnce(const std::wstring& trigger, const std::wstring& file, const std::wstring& record) {
  using molvera::e2e::AppendLine;
  AppendLine(record, L"ready");
  if (!WaitForTheRename(trigger)) {
    AppendLine(record, L"timeout");
    return 1;
  }
  Sleep(10);
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    AppendLine(record, L"open failed " + std::to_wstring(GetLastError()));
    return 1;
  }
  char buffer[4096];
  DWORD read = 0;
  ReadFile(opened, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(opened);
  AppendLine(record, L"opened");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using molvera::e2e::AppendLine;
  using molvera::e2e::PathExists;
  if (argc == 5 && std::wstring(argv[1]) == L"--read") return ReadOnce(argv[2], argv[3], argv[4]);
  if (argc != 5) return 2;
  const std::wstring trigger = argv[1], file = argv[2], record = argv[3], stop = argv[4];
  AppendLine(record, L"ready");
  const ULONGLONG deadline = GetTickCount64() + 120000;
  if (!WaitForTheRename(trigger)) {
    AppendLine(record, L"timeout");
    return 1;
  }
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    AppendLine(record, L"open failed " + std::to_wstring(GetLastError()));
    return 1;
  }
  const bool in_time = PathExists(file + L".nuevo");
  AppendLine(record, in_time ? L"held, its temporary still there" : L"held, its temporary gone");
  while (!PathExists(stop) && GetTickCount64() < deadline + 120000) Sleep(10);
  CloseHandle(held);
  AppendLine(record, L"released");
  return in_time ? 0 : 1;
}

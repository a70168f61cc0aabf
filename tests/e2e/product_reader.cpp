// The running product reading one of its own files over and over, as its
// web front end reads app\index.html: each round opens FILE for reading,
// sharing reading only ("read") or reading and writing ("readwrite", as
// fopen opens), reads it and closes it, and every eighth round rests a
// millisecond, so that a program that renames FILE finds it free now and
// then, as it would beside a real reader. Any open that fails is a refusal
// the product would meet.
//
//   product_reader.exe FILE read|readwrite RECORD STOP
//
// RECORD gets "ready" once the first open succeeded, then, once the file
// STOP appears (or after five minutes), "opens <n> refused <m>", one line
// "refused <code> <count>" per error code met, and one line "at <time>" for
// each of the first 1,000 refusals (the system time, in 100 ns units since
// 1601, as file times are). Status 0, 2 for wrong arguments.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/watching_stand_in.h"

int wmain(int argc, wchar_t** argv) {
  using molvera::e2e::AppendLine;
  if (argc != 5) return 2;
  const std::wstring file = argv[1], mode = argv[2], record = argv[3], stop = argv[4];
  if (mode != L"read" && mode != L"readwrite") return 2;
  const DWORD share = mode == L"read" ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  unsigned long long opens = 0, refused = 0;
  std::map<DWORD, unsigned long long> codes;
  std::vector<unsigned long long> times;
  bool ready = false;
  const ULONGLONG deadline = GetTickCount64() + 300000;
  char buffer[4096];
  for (unsigned round = 0;; ++round) {
    // The stop file is looked for now and then: each look is a call of its own.
    if (round % 64 == 0 && (molvera::e2e::PathExists(stop) || GetTickCount64() > deadline)) break;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (ready) {
        ++refused;
        ++codes[GetLastError()];
        if (times.size() < 1000) {
          FILETIME now;
          GetSystemTimePreciseAsFileTime(&now);
          times.push_back((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
        }
      }
      continue;
    }
    DWORD read = 0;
    ReadFile(handle, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(handle);
    if (round % 8 == 7) Sleep(1);
    if (!ready) {
      ready = true;
      AppendLine(record, L"ready");
    }
    ++opens;
  }
  AppendLine(record, L"opens " + std::to_wstring(opens) + L" refused " + std::to_wstring(refused));
  for (const auto& [code, count] : codes) {
    AppendLine(record, L"refused " + std::to_wstring(code) + L" " + std::to_wstring(count));
  }
  for (unsigned long long time : times) AppendLine(record, L"at " + std::to_wstring(time));
  return 0;
}

// Holds a file the way a virus scanner or a program that has just ended does
// for a moment: open for reading without delete sharing, so that it can be
// neither replaced nor deleted. The hold starts the moment the installer's
// temporary FILE.nuevo appears and ends HOLD_MS after the installer has
// closed that temporary, so it always covers the first try to replace FILE.
//
//   file_holder.exe FILE HOLD_MS RECORD
//
// RECORD gets "ready" once the holder watches, then "held" when it holds
// FILE, then one last line: "released after <ms> ms, temporary closed" (or
// "temporary gone" when it vanished before it was seen closed), or the
// reason it could not do its job ("timeout", "open failed <code>").
// Ends with status 0 when it held FILE as described, 1 otherwise.
//
//   file_holder.exe --now FILE GATE HOLD_MS RECORD
//
// holds FILE the same way from the start ("held" once it does) until HOLD_MS
// after the file GATE appears ("-": it never does; the test ends the holder),
// then "released after <ms> ms, gate opened".
//
//   file_holder.exe --map FILE GATE HOLD_MS RECORD
//
// the same, but maps FILE as a data section instead, as a database or a log
// viewer does, and keeps only the view (no handle of the file stays open):
// every sharing mode allows it, yet the file cannot be replaced meanwhile.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void Append(const std::wstring& record, const std::string& line) {
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

enum class Temporary { kOpen, kClosed, kGone };

// Whether the writer still has the temporary open: it shares only reading,
// so opening it for writing fails until it is closed.
Temporary TemporaryState(const std::wstring& path) {
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return Temporary::kClosed;
  }
  DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Temporary::kGone : Temporary::kOpen;
}

// The --now and --map modes: held from the start, until after the gate opens.
int HoldNow(const std::wstring& file, const std::wstring& gate, DWORD hold_ms, const std::wstring& record,
            bool map) {
  const ULONGLONG start = GetTickCount64();
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ,
                            map ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    Append(record, "open failed " + std::to_string(GetLastError()));
    return 1;
  }
  const void* view = nullptr;
  if (map) {
    HANDLE mapping = CreateFileMappingW(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
    view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    const DWORD code = GetLastError();
    if (mapping) CloseHandle(mapping);
    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    if (!view) {
      Append(record, "map failed " + std::to_string(code));
      return 1;
    }
  }
  Append(record, "held");
  const ULONGLONG deadline = start + 120000;
  while (gate == L"-" || !Exists(gate)) {
    if (GetTickCount64() > deadline) {
      Append(record, "timeout");
      return 1;
    }
    Sleep(1);
  }
  Sleep(hold_ms);
  if (view) UnmapViewOfFile(view);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  Append(record, "released after " + std::to_string(GetTickCount64() - start) + " ms, gate opened");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 6 && (std::wstring(argv[1]) == L"--now" || std::wstring(argv[1]) == L"--map")) {
    return HoldNow(argv[2], argv[3], static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)), argv[5],
                   std::wstring(argv[1]) == L"--map");
  }
  if (argc != 4) return 2;
  const std::wstring file = argv[1];
  const std::wstring temporary = file + L".nuevo";
  const DWORD hold_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const std::wstring record = argv[3];
  Append(record, "ready");

  const ULONGLONG deadline = GetTickCount64() + 120000;
  while (!Exists(temporary)) {
    if (GetTickCount64() > deadline) {
      Append(record, "timeout");
      return 1;
    }
    Sleep(1);
  }
  const ULONGLONG start = GetTickCount64();
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    Append(record, "open failed " + std::to_string(GetLastError()));
    return 1;
  }
  Append(record, "held");
  Temporary state = Temporary::kOpen;
  while ((state = TemporaryState(temporary)) == Temporary::kOpen && GetTickCount64() < deadline) Sleep(1);
  Sleep(hold_ms);
  CloseHandle(held);
  const char* how = state == Temporary::kClosed ? "temporary closed" : state == Temporary::kGone ? "temporary gone"
                                                                                                 : "timeout";
  Append(record, "released after " + std::to_string(GetTickCount64() - start) + " ms, " + how);
  return state == Temporary::kClosed ? 0 : 1;
}

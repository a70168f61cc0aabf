// A virus scanner's way with fresh files, as seen by the program that wrote
// them: every new FILE.nuevo that appears under FOLDER is opened at once for
// reading, sharing reading and writing but not deletion, so that while it is
// held it can be neither renamed nor deleted; it is let go HOLD_MS after its
// writer closed it (a scanner reads a fresh file when it is closed).
//
//   fresh_file_scanner.exe FOLDER HOLD_MS RECORD STOP
//
// RECORD gets "ready" once the scanner watches, then for each temporary
// "held <name>" when it holds it and "released <name> <ms> ms after close"
// when it lets it go (<name> relative to FOLDER, '\' separators). The scanner
// ends once the file STOP appears and it holds nothing (or after five
// minutes, "timeout"), with status 0; 2 for wrong arguments.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

void Append(const std::wstring& record, const std::wstring& line) {
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), size, nullptr, nullptr);
  text += "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsTemporary(const std::wstring& name) {
  static const std::wstring suffix = L".nuevo";
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every temporary below folder, relative to root.
void FindTemporaries(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& found) {
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> folders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back(child);
    } else if (IsTemporary(name)) {
      found.push_back(child);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& child : folders) FindTemporaries(root, child, found);
}

// Whether the writer still has the file open: it shares only reading, so
// opening it for writing fails until it is closed. This open shares
// everything, so that it never stands in the writer's way.
bool WriterHasItOpen(const std::wstring& path) {
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(probe);
  return false;
}

struct Held {
  std::wstring name;
  HANDLE handle = INVALID_HANDLE_VALUE;
  ULONGLONG closed_at = 0;  // 0 while the writer has it open
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring folder = argv[1];
  const ULONGLONG hold_ms = std::wcstoull(argv[2], nullptr, 10);
  const std::wstring record = argv[3];
  const std::wstring stop = argv[4];

  std::vector<std::wstring> seen;
  std::vector<Held> held;
  const ULONGLONG deadline = GetTickCount64() + 300000;
  Append(record, L"ready");
  for (;;) {
    std::vector<std::wstring> found;
    FindTemporaries(folder, L"", found);
    for (const std::wstring& name : found) {
      bool known = false;
      for (const std::wstring& other : seen) known = known || other == name;
      if (known) continue;
      HANDLE handle = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) continue;  // gone already, or not yet to be had: next round
      seen.push_back(name);
      held.push_back({name, handle, 0});
      Append(record, L"held " + name);
    }
    const ULONGLONG now = GetTickCount64();
    for (auto it = held.begin(); it != held.end();) {
      if (it->closed_at == 0 && !WriterHasItOpen(folder + L"\\" + it->name)) it->closed_at = now;
      if (it->closed_at != 0 && now - it->closed_at >= hold_ms) {
        CloseHandle(it->handle);
        Append(record, L"released " + it->name + L" " + std::to_wstring(now - it->closed_at) + L" ms after close");
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    if (held.empty() && Exists(stop)) return 0;
    if (now > deadline) {
      Append(record, L"timeout");
      return 0;
    }
    Sleep(1);
  }
}

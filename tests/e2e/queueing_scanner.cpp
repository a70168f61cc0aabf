// A virus scanner that queues its scans: every FILE.nuevo that appears under
// FOLDER joins the queue once its writer closed it, and the scanner reads
// them one after another, each held HOLD_MS (open for reading, sharing
// reading and writing but not deletion: while it is held it can be neither
// renamed nor deleted). A file whose turn comes after the installer asked
// about it once is held all the same, as a scanner busy with the files
// before it does.
//
//   queueing_scanner.exe FOLDER HOLD_MS RECORD STOP
//
// RECORD gets "ready" once the scanner watches, then for each temporary
// "held <name>" when its turn comes and "released <name>" HOLD_MS later, or
// "gone <name>" when it was renamed or removed before its turn (<name>
// relative to FOLDER, '\' separators). Ends once the file STOP appears and
// the queue is empty (or after five minutes, "timeout"), with status 0; 2
// for wrong arguments.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "tests/e2e/watching_stand_in.h"

namespace {

using molvera::e2e::AppendLine;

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
    } else if (name.size() > 6 && name.ends_with(L".nuevo")) {
      found.push_back(child);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& child : folders) FindTemporaries(root, child, found);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const std::wstring folder = argv[1];
  const ULONGLONG hold_ms = std::wcstoull(argv[2], nullptr, 10);
  const std::wstring record = argv[3];
  const std::wstring stop = argv[4];

  std::vector<std::wstring> queued_once;  // every temporary that ever joined the queue
  std::vector<std::wstring> writing;      // seen, its writer not done yet
  std::deque<std::wstring> queue;
  std::wstring current;
  HANDLE held = INVALID_HANDLE_VALUE;
  ULONGLONG held_since = 0;
  const ULONGLONG deadline = GetTickCount64() + 300000;
  AppendLine(record, L"ready");
  for (;;) {
    std::vector<std::wstring> found;
    FindTemporaries(folder, L"", found);
    for (const std::wstring& name : found) {
      const bool known = std::find(queued_once.begin(), queued_once.end(), name) != queued_once.end() ||
                         std::find(writing.begin(), writing.end(), name) != writing.end();
      if (!known) writing.push_back(name);
    }
    for (auto it = writing.begin(); it != writing.end();) {
      const std::wstring path = folder + L"\\" + *it;
      if (!molvera::e2e::PathExists(path) || !molvera::e2e::WriterHasItOpen(path)) {
        queue.push_back(*it);
        queued_once.push_back(*it);
        it = writing.erase(it);
      } else {
        ++it;
      }
    }
    const ULONGLONG now = GetTickCount64();
    if (held != INVALID_HANDLE_VALUE && now - held_since >= hold_ms) {
      CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
      AppendLine(record, L"released " + current);
    }
    while (held == INVALID_HANDLE_VALUE && !queue.empty()) {
      current = queue.front();
      queue.pop_front();
      held = CreateFileW((folder + L"\\" + current).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (held == INVALID_HANDLE_VALUE) {
        AppendLine(record, L"gone " + current);
      } else {
        held_since = GetTickCount64();
        AppendLine(record, L"held " + current);
      }
    }
    if (held == INVALID_HANDLE_VALUE && queue.empty() && writing.empty() && molvera::e2e::PathExists(stop)) return 0;
    if (now > deadline) {
      AppendLine(record, L"timeout");
      return 0;
    }
    Sleep(1);
  }
}

/*
 * File-system helpers for the end-to-end tests, taking and returning UTF-8 paths that are widened
 * for the Win32 wide-character calls. Walk is the one depth-first traversal behind ListTree,
 * ListFolders and RemoveTree. ListTree gives each file's size and zlib CRC-32 so a tree can be
 * compared with ReadArchiveListing, which reads the same two values from a tab-separated listing.
 * The build must define the listing's path, and the MOLVERA_E2E_ARCHIVE_LISTING variable overrides
 * it.
 */
#include "tests/e2e/support/files.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "common/environment.h"
#include "common/utf8.h"

#ifndef MOLVERA_ARCHIVE_LISTING_FILE
#error "the build defines MOLVERA_ARCHIVE_LISTING_FILE"
#endif

namespace molvera::e2e {
namespace {

// Calls visit(relative, full, data) for every entry below root, depth first.
void Walk(const std::wstring& root, const std::wstring& relative,
          const std::function<void(const std::wstring&, const std::wstring&, const WIN32_FIND_DATAW&)>& visit) {
  std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  // All entries are gathered and the find handle is closed before any visit, so the recursion
  // never holds nested find handles and a visit that deletes entries cannot disturb the
  // enumeration.
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back(data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const auto& entry : entries) {
    std::wstring child = relative.empty() ? entry.cFileName : relative + L"\\" + entry.cFileName;
    // Each entry is visited before its own folder is walked, so a folder always comes before what
    // it holds; RemoveTree relies on this order.
    visit(child, root + L"\\" + child, entry);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Walk(root, child, visit);
  }
}

std::string Slashed(const std::wstring& relative) {
  std::string out = Narrow(relative);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::string SystemDirectory() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, which is at least MAX_PATH,
  // so that case gives an empty string, as a failing call returning 0 does.
  return length < MAX_PATH ? Narrow(std::wstring(folder, length)) : std::string();
}

std::string WindowsDirectory() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  return length < MAX_PATH ? Narrow(std::wstring(folder, length)) : std::string();
}

std::string WindowsPath(const std::string& build_path) {
  std::string out = build_path;
  // A build path "/src/out/f.exe" becomes "Z:\src\out\f.exe"; a path already in Windows form only
  // has its slashes turned.
  if (!out.empty() && out[0] == '/') out = "Z:" + out;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::map<std::string, TreeFile> ListTree(const std::string& root) {
  std::map<std::string, TreeFile> files;
  Walk(Widen(root), L"", [&](const std::wstring& relative, const std::wstring& full, const WIN32_FIND_DATAW& data) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
    TreeFile file;
    // The size joins the high and low halves; crc32 keeps its default when the file cannot be
    // read.
    file.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    std::optional<std::string> bytes = ReadWholeFile(Narrow(full));
    if (bytes) {
      file.crc32 = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(bytes->data()), static_cast<uInt>(bytes->size())));
    }
    files[Slashed(relative)] = file;
  });
  return files;
}

std::vector<std::string> ListFolders(const std::string& root) {
  std::vector<std::string> folders;
  Walk(Widen(root), L"", [&](const std::wstring& relative, const std::wstring&, const WIN32_FIND_DATAW& data) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(Slashed(relative));
  });
  std::sort(folders.begin(), folders.end());
  return folders;
}

ArchiveListing ReadArchiveListing() {
  ArchiveListing listing;
  const std::string other = GetEnv("MOLVERA_E2E_ARCHIVE_LISTING");
  // A missing listing file gives an empty listing.
  std::optional<std::string> text = ReadWholeFile(WindowsPath(other.empty() ? MOLVERA_ARCHIVE_LISTING_FILE : other));
  if (!text) return listing;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::vector<std::string> fields = SplitTabs(text->substr(start, end - start));
    // start moves past the newline before any skip, so lines without exactly three tab-separated
    // fields, such as a blank last line, are passed over.
    start = end + 1;
    if (fields.size() != 3) continue;
    TreeFile file;
    file.size = std::stoull(fields[1]);
    // The third field is read as hexadecimal.
    file.crc32 = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 16));
    listing.files[fields[0]] = file;
    // order keeps the listing's line order; a repeated path overwrites its map entry but is listed
    // in order twice.
    listing.order.push_back(fields[0]);
  }
  return listing;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Sharing read, write and delete lets the file be read while another process still has it open
  // for writing.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // No sharing while writing, and CREATE_ALWAYS truncates an existing file.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  // CloseHandle runs before ok is tested, so the handle is closed even when the write failed.
  return CloseHandle(file) && ok;
}

bool CopyInto(const std::string& from, const std::string& to) {
  // FALSE lets an existing target be overwritten.
  return CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE) != FALSE;
}

bool MakeFolders(const std::string& path) {
  std::wstring wide = Widen(path);
  // Starting at 3 skips a drive root such as "C:\"; for "C:\a\b" it creates "C:\a" then "C:\a\b",
  // ignoring errors for folders that exist, and success is judged only by the final check.
  for (size_t i = 3; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == L'\\') CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != FALSE; }

bool RemoveTree(const std::string& path) {
  std::wstring root = Widen(path);
  std::vector<std::wstring> folders;
  Walk(root, L"", [&](const std::wstring&, const std::wstring& full, const WIN32_FIND_DATAW& data) {
    // Read-only is cleared first because it would make the later delete or folder removal fail.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(full.c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back(full);
    } else {
      DeleteFileW(full.c_str());
    }
  });
  // Deepest first: a folder's entries were visited after the folder itself.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveDirectoryW(it->c_str());
  RemoveDirectoryW(root.c_str());
  // Success means only that root no longer exists.
  return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Splits only on CR LF: "a\r\nb\r\n" gives {"a", "b"} with no empty last line, a bare LF stays
// inside its line, and empty text gives no lines.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // Always at least one field: "a\t\tb" gives {"a", "", "b"} and an empty line gives {""}.
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Opened for reading with only read sharing, so while it lives other opens for writing or deleting
// fail; a failed open leaves INVALID_HANDLE_VALUE, which the destructor skips.
HeldOpen::HeldOpen(const std::string& path)
    : handle_(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

HeldOpen::~HeldOpen() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

}  // namespace molvera::e2e

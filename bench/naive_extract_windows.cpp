#include "bench/naive_extract_windows.h"

#include <windows.h>

#include <memory>
#include <set>
#include <string>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"
#include "installer/archive/zip_reader.h"

namespace bench {
namespace {

// Makes folder and its missing parents below the folders in made, each once.
bool MakeFolders(const std::wstring& folder, std::set<std::wstring>& made) {
  if (made.count(folder)) return true;
  const size_t cut = folder.find_last_of(L'\\');
  if (cut != std::wstring::npos && cut > 0 && !MakeFolders(folder.substr(0, cut), made)) return false;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  made.insert(folder);
  return true;
}

std::string LastError(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

}  // namespace

std::string NaiveExtract(std::span<const uint8_t> bytes, const std::wstring& dest) {
  molvera::Result<molvera::ZipArchive> archive = molvera::ZipArchive::Open(bytes);
  if (!archive) return archive.error().message;
  const std::wstring root = L"\\\\?\\" + dest;
  std::set<std::wstring> made = {root};  // the caller made dest
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[molvera::kCopyBufferSize]);
  for (const molvera::ZipEntry& entry : archive->entries()) {
    std::wstring target = root + L"\\" + molvera::Widen(entry.name);
    for (wchar_t& c : target) {
      if (c == L'/') c = L'\\';
    }
    if (entry.is_directory) {
      if (target.back() == L'\\') target.pop_back();
      if (!MakeFolders(target, made)) return LastError("CreateDirectoryW");
      continue;
    }
    if (!MakeFolders(target.substr(0, target.find_last_of(L'\\')), made)) return LastError("CreateDirectoryW");
    molvera::Result<molvera::ZipEntryStream> stream = archive->OpenEntry(entry);
    if (!stream) return stream.error().message;
    const std::wstring temp = target + L".nuevo";
    molvera::UniqueKernelHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastError("CreateFileW");
    for (;;) {
      molvera::Result<size_t> read = stream->Read(buffer.get(), molvera::kCopyBufferSize);
      if (!read) return read.error().message;
      if (*read == 0) break;
      DWORD written = 0;
      if (!WriteFile(file.get(), buffer.get(), static_cast<DWORD>(*read), &written, nullptr) || written != *read) {
        return LastError("WriteFile");
      }
    }
    if (!FlushFileBuffers(file.get())) return LastError("FlushFileBuffers");
    if (!file.reset()) return LastError("CloseHandle");
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return LastError("MoveFileExW");
  }
  return {};
}

}  // namespace bench

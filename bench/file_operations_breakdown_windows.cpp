#include "bench/file_operations_breakdown_windows.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/file_system_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"
#include "installer/archive/zip_reader.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One row per operation, in the order a file meets them.
enum Operation {
  kFolderCheck,    // GetFileAttributesW of the file's folder
  kFolderCreate,   // CreateDirectoryW, once per missing folder
  kCreate,         // CreateFileW of the temporary, CREATE_ALWAYS
  kCreateNew,      // the same with CREATE_NEW | FILE_FLAG_OPEN_REPARSE_POINT, on a second name
  kAllocation,     // SetFileInformationByHandle(FileAllocationInfo)
  kInflate,        // the entry's data, inflated and checked in memory
  kWrite,          // WriteFile
  kFlush,          // FlushFileBuffers
  kClose,          // CloseHandle
  kRenameAttempt,  // the POSIX-semantics rename: open by name + FileRenameInfoEx
  kAttributes,     // GetFileAttributesW of the old file (the read-only look-up)
  kMove,           // MoveFileExW replacing the old file
  kOperations
};
constexpr std::array<const char*, kOperations> kNames = {
    "folder check (attributes)", "folder create", "create temporary (CREATE_ALWAYS)",
    "create temporary (CREATE_NEW, no link)", "allocation hint", "inflate in memory", "write", "flush", "close",
    "POSIX rename attempt", "attribute look-up", "fallback move (MoveFileExW)"};

struct Tally {
  long long calls = 0;
  double seconds = 0;
};

class Timer {
 public:
  explicit Timer(Tally& tally) : tally_(tally), start_(Clock::now()) {}
  ~Timer() {
    tally_.seconds += std::chrono::duration<double>(Clock::now() - start_).count();
    ++tally_.calls;
  }

 private:
  Tally& tally_;
  Clock::time_point start_;
};

// A file is small below this size, for the allocation hint's comparison.
constexpr uint64_t kSmall = 64 * 1024;

struct Pass {
  std::array<Tally, kOperations> tallies{};
  double small_seconds = 0;  // from the hint to the close, for the small files
  double large_seconds = 0;
  long long small_files = 0, large_files = 0;
  double wall = 0;
};

std::string Fail(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

std::string RunPass(const molvera::ZipArchive& archive, const std::wstring& root, bool hint, Pass& pass) {
  std::set<std::wstring> made;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[molvera::kCopyBufferSize]);
  const auto start = Clock::now();
  for (const molvera::ZipEntry& entry : archive.entries()) {
    if (entry.is_directory) continue;
    std::wstring target = root + L"\\" + molvera::Widen(entry.name);
    for (wchar_t& c : target) {
      if (c == L'/') c = L'\\';
    }
    // Folders: looked at for every file, made where missing (parents first).
    const std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
    DWORD attributes;
    {
      Timer timer(pass.tallies[kFolderCheck]);
      attributes = GetFileAttributesW(folder.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      for (size_t at = root.size() + 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != L'\\') continue;
        const std::wstring part = folder.substr(0, at);
        if (made.count(part)) continue;
        Timer timer(pass.tallies[kFolderCreate]);
        CreateDirectoryW(part.c_str(), nullptr);
        made.insert(part);
      }
    }
    {
      // The creation a temporary made new costs, on a name of its own.
      const std::wstring other = target + L".otro";
      HANDLE probe;
      {
        Timer timer(pass.tallies[kCreateNew]);
        probe = CreateFileW(other.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      }
      if (probe == INVALID_HANDLE_VALUE) return Fail("CreateFileW CREATE_NEW");
      CloseHandle(probe);
      DeleteFileW(other.c_str());
    }
    const std::wstring temp = target + L".nuevo";
    molvera::UniqueKernelHandle file;
    {
      Timer timer(pass.tallies[kCreate]);
      file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file) return Fail("CreateFileW");
    // From the hint to the close, the inflating taken out: what the hint may save.
    const auto file_start = Clock::now();
    const double inflate_before = pass.tallies[kInflate].seconds;
    if (hint && entry.uncompressed_size > 0) {
      FILE_ALLOCATION_INFO allocation{};
      allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(entry.uncompressed_size);
      Timer timer(pass.tallies[kAllocation]);
      SetFileInformationByHandle(file.get(), FileAllocationInfo, &allocation, sizeof allocation);
    }
    molvera::Result<molvera::ZipEntryStream> stream = archive.OpenEntry(entry);
    if (!stream) return stream.error().message;
    for (;;) {
      molvera::Result<size_t> read = [&] {
        Timer timer(pass.tallies[kInflate]);
        return stream->Read(buffer.get(), molvera::kCopyBufferSize);
      }();
      if (!read) return read.error().message;
      if (*read == 0) break;
      DWORD written = 0;
      bool wrote;
      {
        Timer timer(pass.tallies[kWrite]);
        wrote = WriteFile(file.get(), buffer.get(), static_cast<DWORD>(*read), &written, nullptr);
      }
      if (!wrote) return Fail("WriteFile");
    }
    {
      Timer timer(pass.tallies[kFlush]);
      if (!FlushFileBuffers(file.get())) return Fail("FlushFileBuffers");
    }
    {
      Timer timer(pass.tallies[kClose]);
      file.reset();
    }
    const double file_seconds = std::chrono::duration<double>(Clock::now() - file_start).count() -
                                (pass.tallies[kInflate].seconds - inflate_before);
    if (entry.uncompressed_size < kSmall) {
      pass.small_seconds += file_seconds;
      ++pass.small_files;
    } else {
      pass.large_seconds += file_seconds;
      ++pass.large_files;
    }
    DWORD code;
    {
      Timer timer(pass.tallies[kRenameAttempt]);
      code = molvera::fs::RenameWithPosixSemantics(temp, target);
    }
    if (code != ERROR_SUCCESS) {
      {
        Timer timer(pass.tallies[kAttributes]);
        (void)GetFileAttributesW(target.c_str());
      }
      Timer timer(pass.tallies[kMove]);
      if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return Fail("MoveFileExW");
    }
  }
  pass.wall += std::chrono::duration<double>(Clock::now() - start).count();
  return {};
}

void Print(const char* title, const Pass& pass) {
  std::printf("  %s: %.3f s in all\n", title, pass.wall);
  std::printf("    %-40s %8s %10s %10s\n", "operation", "calls", "total ms", "us/call");
  for (int op = 0; op < kOperations; ++op) {
    const Tally& tally = pass.tallies[op];
    std::printf("    %-40s %8lld %10.1f %10.1f\n", kNames[op], tally.calls, tally.seconds * 1e3,
                tally.calls ? tally.seconds * 1e6 / tally.calls : 0.0);
  }
  std::printf("    hint to close, per file: %lld files under %llu KiB %.1f us, %lld larger %.1f us\n", pass.small_files,
              static_cast<unsigned long long>(kSmall / 1024),
              pass.small_files ? pass.small_seconds * 1e6 / pass.small_files : 0.0, pass.large_files,
              pass.large_files ? pass.large_seconds * 1e6 / pass.large_files : 0.0);
}

}  // namespace

std::string PrintFileOperationsBreakdown(std::span<const uint8_t> bytes, const std::wstring& scratch,
                                         bool allocation_hint) {
  molvera::Result<molvera::ZipArchive> archive = molvera::ZipArchive::Open(bytes);
  if (!archive) return archive.error().message;
  const std::filesystem::path dest = std::filesystem::path(scratch) / L"breakdown";
  std::error_code error;
  std::filesystem::remove_all(dest, error);
  std::filesystem::create_directories(dest, error);
  const std::wstring root = L"\\\\?\\" + dest.wstring();
  Pass first, update;
  if (std::string failed = RunPass(*archive, root, allocation_hint, first); !failed.empty()) return failed;
  if (std::string failed = RunPass(*archive, root, allocation_hint, update); !failed.empty()) return failed;
  std::filesystem::remove_all(dest, error);
  std::printf("one file's operations, %zu entries, allocation hint %s\n", archive->entries().size(),
              allocation_hint ? "on" : "off");
  Print("first install", first);
  Print("update", update);
  return {};
}

}  // namespace bench

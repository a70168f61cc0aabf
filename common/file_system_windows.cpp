// The file layer over the wide Win32 API. Absolute paths go to the system in
// their long form (\\?\C:\... or \\?\UNC\server\share\...), cleaned first since
// that form skips the system's own normalisation, so that an install folder
// deeper than MAX_PATH works. Error texts show the path as the caller gave it.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/file_system_layer.h"
#include "common/file_system_windows.h"
#include "common/path.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera::fs {
namespace {

Error SystemError(const std::string& what, DWORD code) { return Error{SystemErrorText(what, code)}; }

bool IsDirectory(const std::wstring& system_path) {
  DWORD attributes = GetFileAttributesW(system_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The error of an operation on the file at system_path, marked transient
// when another program's brief hold may explain it.
Error FileError(const std::string& what, DWORD code, const std::wstring& system_path) {
  Error error = SystemError(what, code);
  error.transient = IsPassingHold(code, system_path);
  return error;
}

// FileRenameInfoEx (Windows 10 1709 and later) and its flags, which the
// headers give only to builds aimed at newer Windows 10 versions than this
// one; the values are the documented ones.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x00000001;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x00000002;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
// FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE (Windows 10 1809 and later; an
// older system refuses the whole call, and the fallback takes over).
constexpr DWORD kRenameIgnoreReadOnly = 0x00000040;

std::atomic<bool> refuse_read_only_targets_for_testing{false};

// FILE_RENAME_INFO as FileRenameInfoEx reads it: a DWORD of flags where the
// older form has its BOOLEAN ReplaceIfExists (the two share the first member's place).
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes, without a terminating NUL
  WCHAR file_name[1];
};
static_assert(offsetof(RenameInfoEx, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInfoEx, file_name_length) == offsetof(FILE_RENAME_INFO, FileNameLength));
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));

class WindowsFile final : public File::Impl {
 public:
  WindowsFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  Status Write(const void* data, size_t size) override {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
      DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(handle_.get(), next, chunk, &written, nullptr)) {
        return SystemError("no se pudo escribir el archivo " + path_, GetLastError());
      }
      if (written == 0) return SystemError("no se pudo escribir el archivo " + path_, ERROR_WRITE_FAULT);
      next += written;
      size -= written;
    }
    return Ok();
  }

  void Reserve(uint64_t size) override {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (size > 0) (void)SetFileInformationByHandle(handle_.get(), FileAllocationInfo, &allocation, sizeof allocation);
  }

  Status Flush() override {
    if (!FlushFileBuffers(handle_.get())) return SystemError("no se pudo escribir el archivo " + path_, GetLastError());
    return Ok();
  }

  Status Close() override {
    if (!handle_.valid()) return Ok();
    if (!handle_.reset()) return SystemError("no se pudo cerrar el archivo " + path_, GetLastError());
    return Ok();
  }

 private:
  UniqueKernelHandle handle_;
  std::string path_;
};

Result<File> Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, const char* what) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  HANDLE handle = CreateFileW(system_path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileError(std::string(what) + " " + path, GetLastError(), system_path);
  return File(std::make_unique<WindowsFile>(handle, path));
}

// Creates one folder whose parent exists; an existing folder is success.
// shown is the name used in the error text.
Status CreateOneDirectory(const std::wstring& system_path, const std::string& shown) {
  if (CreateDirectoryW(system_path.c_str(), nullptr)) return Ok();
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && IsDirectory(system_path)) return Ok();
  return SystemError("no se pudo crear la carpeta " + shown, code);
}

// Creates cleaned after its missing parents; shown is the name used in the
// error text if cleaned itself cannot be made.
Status CreateCleanedDirectories(const std::string& cleaned, const std::string& shown) {
  std::wstring system_path = SystemPath(cleaned);
  if (IsDirectory(system_path)) return Ok();
  std::string parent = ParentPath(cleaned);
  if (parent != cleaned && parent != ".") {
    if (Status status = CreateCleanedDirectories(parent, parent); !status.ok()) return status;
  }
  return CreateOneDirectory(system_path, shown);
}

}  // namespace

bool IsPassingHold(DWORD code, const std::wstring& system_path, bool read_only_refuses) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  if (code != ERROR_ACCESS_DENIED) return false;
  DWORD attributes = GetFileAttributesW(system_path.c_str());
  const DWORD lasting = FILE_ATTRIBUTE_DIRECTORY | (read_only_refuses ? FILE_ATTRIBUTE_READONLY : 0);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & lasting) == 0;
}

bool IsRefusedRenameCall(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD RenameWithPosixSemantics(const std::wstring& from, const std::wstring& to) {
  UniqueKernelHandle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!source) return GetLastError();
  const size_t name_bytes = to.size() * sizeof(WCHAR);
  const size_t size = offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(WCHAR);
  std::vector<unsigned long long> storage((size + sizeof(unsigned long long) - 1) / sizeof(unsigned long long));
  auto* info = reinterpret_cast<RenameInfoEx*>(storage.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  to.copy(info->file_name, to.size());
  info->file_name[to.size()] = L'\0';
  if (!SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info, static_cast<DWORD>(size))) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}


std::wstring SystemPath(const std::string& path) {
  if (path.rfind("\\\\?\\", 0) == 0) return Widen(path);  // already in long form
  if (IsDriveAbsolutePath(path)) return L"\\\\?\\" + Widen(CleanPath(path));
  if (IsUncPath(path)) {
    std::string cleaned = CleanPath(path);  // \\server\share\...
    return L"\\\\?\\UNC\\" + Widen(std::string_view(cleaned).substr(2));
  }
  return Widen(path);
}

Status CreateDirectories(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (path.rfind("\\\\?\\", 0) == 0) return CreateOneDirectory(Widen(path), path);
  return CreateCleanedDirectories(CleanPath(path), path);
}

Result<File> CreateTruncate(const std::string& path) {
  return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, "no se pudo crear el archivo");
}

Result<File> OpenAppend(const std::string& path) {
  return Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, "no se pudo abrir el archivo");
}

Status RemoveFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (!DeleteFileW(SystemPath(path).c_str())) return SystemError("no se pudo borrar el archivo " + path, GetLastError());
  return Ok();
}

// The attributes of a read-only file at system_path; 0 for anything else.
DWORD ReadOnlyFileAttributes(const std::wstring& system_path) {
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return 0;
  }
  return attributes;
}

DWORD MoveReplacing(const std::wstring& from, const std::wstring& to) {
  // A file of an earlier installation may be marked read-only (a copy from a
  // CD, a sync tool); the installer's own tree is meant to be replaced, so
  // the mark goes, just before the move and only for a file.
  const DWORD read_only = ReadOnlyFileAttributes(to);
  bool cleared = false;
  if (read_only != 0) {
    const DWORD writable = read_only & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    cleared = SetFileAttributesW(to.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable) != FALSE;
  }
  DWORD code = ERROR_SUCCESS;
  if (refuse_read_only_targets_for_testing && ReadOnlyFileAttributes(to) != 0) {
    code = ERROR_ACCESS_DENIED;
  } else if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    code = GetLastError();
  }
  // A file that stays (held open, say) keeps its mark.
  if (code != ERROR_SUCCESS && cleared) SetFileAttributesW(to.c_str(), read_only);
  return code;
}

void RefuseReadOnlyTargetsForTesting(bool on) { refuse_read_only_targets_for_testing = on; }

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (Status refused = RefuseNul(from); !refused.ok()) return refused.error();
  if (Status refused = RefuseNul(to); !refused.ok()) return refused.error();
  const std::wstring system_from = SystemPath(from);
  const std::wstring system_to = SystemPath(to);
  DWORD code = RenameWithPosixSemantics(system_from, system_to);
  if (IsRefusedRenameCall(code)) code = MoveReplacing(system_from, system_to);
  if (code != ERROR_SUCCESS) {
    // A read-only mark no longer stands in the way of a replacement, so it
    // does not make the refusal lasting either.
    // The file the user has, not the temporary they never chose.
    Error error = SystemError("no se pudo reemplazar " + to, code);
    error.transient = IsPassingHold(code, system_to, /*read_only_refuses=*/false);
    return error;
  }
  return Ok();
}

}  // namespace molvera::fs

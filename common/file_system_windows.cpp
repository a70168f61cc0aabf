// The file layer over the wide Win32 API. Absolute paths go to the system in
// their long form (\\?\C:\... or \\?\UNC\server\share\...), cleaned first since
// that form skips the system's own normalisation, so that an install folder
// deeper than MAX_PATH works. Error texts show the path as the caller gave it.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
std::atomic<ReparseTagReader> reparse_tag_reader_for_testing{nullptr};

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

// A new file at system_path; the name itself is opened, never a link's target.
HANDLE CreateNewFile(const std::wstring& system_path) {
  return CreateFileW(system_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether the open handle names the file named system_path itself (its last
// name), not another one it leads to: Wine opens the target of a Unix
// symbolic link even when asked for the link, and would remove that.
bool NamesItself(HANDLE handle, const std::wstring& system_path) {
  std::vector<wchar_t> final(MAX_PATH);
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
  }
  if (length == 0 || length >= final.size()) return true;  // nothing to tell by
  const std::wstring_view got(final.data(), length);
  const std::wstring_view leaf = std::wstring_view(got).substr(got.find_last_of(L'\\') + 1);
  const std::wstring_view wanted = std::wstring_view(system_path).substr(system_path.find_last_of(L'\\') + 1);
  return CompareStringOrdinal(leaf.data(), static_cast<int>(leaf.size()), wanted.data(),
                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

// Removes what has the name system_path, shown as shown: a file, or a link
// (to a file or to a folder) itself, never what it points to; where only what
// it points to could be removed, that is refused. A real folder stays, with
// the creation's failure, code.
Status RemoveName(const std::wstring& system_path, const std::string& shown, DWORD code) {
  const std::string what = "no se pudo crear el archivo " + shown;
  UniqueKernelHandle name(CreateFileW(system_path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!name) {
    const DWORD failed = GetLastError();
    if (failed == ERROR_FILE_NOT_FOUND) return Ok();  // gone meanwhile
    return FileError(what, failed, system_path);
  }
  // The name's own attributes: through the handle Wine shows those of what a
  // link leads to.
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileError(what, GetLastError(), system_path);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !reparse) return SystemError(what, code);
  if (!NamesItself(name.get(), system_path)) {
    return Fail("no se puede instalar a través de " + shown + ": es un enlace a " +
                (folder ? "otra carpeta" : "otro archivo"));
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(name.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return FileError(what, GetLastError(), system_path);
  }
  if (!name.reset()) return FileError(what, GetLastError(), system_path);  // removed as it closes
  return Ok();
}

// The reparse tag of the folder at system_path, read without following it;
// none when the system gives none.
std::optional<DWORD> ReadReparseTag(const std::wstring& system_path) {
  if (ReparseTagReader reader = reparse_tag_reader_for_testing.load()) return reader(system_path);
  UniqueKernelHandle folder(CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!folder || !GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || info.ReparseTag == 0) return std::nullopt;
  return info.ReparseTag;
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

bool LeadsElsewhere(DWORD attributes, std::optional<DWORD> tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return !tag || IsReparseTagNameSurrogate(*tag);
}

void SetReparseTagReaderForTesting(ReparseTagReader reader) { reparse_tag_reader_for_testing = reader; }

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

Result<Folder> EnterFolder(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  // Made first: a first install then asks once per folder.
  if (CreateDirectoryW(system_path.c_str(), nullptr)) return Folder::kMade;  // made now, by us
  const DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS) return SystemError("no se pudo crear la carpeta " + path, code);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return SystemError("no se pudo crear la carpeta " + path, ERROR_ALREADY_EXISTS);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && LeadsElsewhere(attributes, ReadReparseTag(system_path))) {
    return Error{"no se puede instalar a través de " + path + ": es un enlace a otra carpeta"};
  }
  return Folder::kFound;
}

Status RemoveEmptyFolder(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (!RemoveDirectoryW(SystemPath(path).c_str())) {
    return SystemError("no se pudo borrar la carpeta " + path, GetLastError());
  }
  return Ok();
}

Result<DiskSpace> DiskSpaceAt(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  // A first install asks about a folder that is not there yet.
  std::string existing = CleanPath(path);
  while (!IsDirectory(SystemPath(existing))) {
    const std::string parent = ParentPath(existing);
    if (parent == existing || parent == ".") break;
    existing = parent;
  }
  std::wstring folder = SystemPath(existing);
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER free_to_caller{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, nullptr, nullptr)) {
    return SystemError("no se pudo saber el espacio libre en " + existing, GetLastError());
  }
  DiskSpace space;
  space.free_bytes = free_to_caller.QuadPart;
  // The allocation unit is asked of the volume's root; where that fails,
  // the common NTFS one.
  space.cluster_bytes = 4096;
  std::vector<wchar_t> root(folder.size() + 1);
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  if (GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
      GetDiskFreeSpaceW(root.data(), &sectors, &bytes, &free_clusters, &clusters) && sectors > 0 && bytes > 0) {
    space.cluster_bytes = uint64_t{sectors} * bytes;
  }
  return space;
}

Result<File> CreateTruncate(const std::string& path) {
  return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, "no se pudo crear el archivo");
}

Result<File> CreateNew(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  HANDLE handle = CreateNewFile(system_path);
  DWORD code = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    // An earlier run's temporary, or a name planted in its way.
    if (Status removed = RemoveName(system_path, path, code); !removed.ok()) return removed.error();
    handle = CreateNewFile(system_path);
    if (handle == INVALID_HANDLE_VALUE) code = GetLastError();
  }
  if (handle == INVALID_HANDLE_VALUE) return FileError("no se pudo crear el archivo " + path, code, system_path);
  return File(std::make_unique<WindowsFile>(handle, path));
}

Result<File> OpenAppend(const std::string& path) {
  return Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, "no se pudo abrir el archivo");
}

Status RemoveFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  if (!DeleteFileW(system_path.c_str())) return FileError("no se pudo borrar el archivo " + path, GetLastError(), system_path);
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

// The move itself; while testing, refused as Windows refuses it over a
// read-only file.
DWORD Move(const std::wstring& from, const std::wstring& to) {
  if (refuse_read_only_targets_for_testing && ReadOnlyFileAttributes(to) != 0) return ERROR_ACCESS_DENIED;
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS : GetLastError();
}

DWORD MoveReplacing(const std::wstring& from, const std::wstring& to) {
  DWORD code = Move(from, to);
  if (code != ERROR_ACCESS_DENIED) return code;
  // A file of an earlier installation may be marked read-only (a copy from a
  // CD, a sync tool); the installer's own tree is meant to be replaced, so
  // the mark goes, only for a file and only once a move was refused.
  const DWORD read_only = ReadOnlyFileAttributes(to);
  if (read_only == 0) return code;
  const DWORD writable = read_only & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(to.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) return code;
  code = Move(from, to);
  // A file that stays (held open, say) keeps its mark.
  if (code != ERROR_SUCCESS) SetFileAttributesW(to.c_str(), read_only);
  return code;
}

void RefuseReadOnlyTargetsForTesting(bool on) { refuse_read_only_targets_for_testing = on; }

namespace {

// RenameReplacing, remembering in posix_refused (when given) that the system
// refused the POSIX-semantics rename.
Status Replace(const std::string& from, const std::string& to, std::atomic<bool>* posix_refused) {
  if (Status refused = RefuseNul(from); !refused.ok()) return refused.error();
  if (Status refused = RefuseNul(to); !refused.ok()) return refused.error();
  const std::wstring system_from = SystemPath(from);
  const std::wstring system_to = SystemPath(to);
  DWORD code = ERROR_NOT_SUPPORTED;
  if (!posix_refused || !posix_refused->load()) code = RenameWithPosixSemantics(system_from, system_to);
  if (IsRefusedRenameCall(code)) {
    if (posix_refused) posix_refused->store(true);
    code = MoveReplacing(system_from, system_to);
  }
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

}  // namespace

Status RenameReplacing(const std::string& from, const std::string& to) { return Replace(from, to, nullptr); }

Status Renamer::RenameReplacing(const std::string& from, const std::string& to) {
  return Replace(from, to, &posix_refused_);
}

}  // namespace molvera::fs

// The file layer over the wide Win32 API. Absolute paths go to the system in
// their long form (\\?\C:\... or \\?\UNC\server\share\...), cleaned first since
// that form skips the system's own normalisation, so that an install folder
// deeper than MAX_PATH works. Error texts show the path as the caller gave it.
#include <windows.h>

#include <algorithm>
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
// With DELETE, so that one that landed elsewhere is removed through its handle.
HANDLE CreateNewFile(const std::wstring& system_path) {
  return CreateFileW(system_path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The path of the open file or folder as the system resolves it
// (\\?\C:\...); "" when it gives none.
// The object's name as NtQueryObject gives it (\??\C:\... under Wine),
// in the form GetFinalPathNameByHandleW gives; "" when it is not of that
// kind (on Windows: \Device\HarddiskVolume...).
std::wstring ObjectName(HANDLE handle) {
  struct NameInformation {
    USHORT length;  // in bytes
    USHORT maximum_length;
    PWSTR buffer;
  };
  using QueryObjectFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");  // in every process
  const auto query = ntdll ? reinterpret_cast<QueryObjectFunction>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")))
                           : nullptr;
  if (!query) return L"";
  constexpr int kObjectNameInformation = 1;
  std::vector<unsigned long long> buffer((sizeof(NameInformation) + 65536 + 7) / 8);
  ULONG returned = 0;
  if (query(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size() * 8), &returned) < 0) {
    return L"";
  }
  const auto* info = reinterpret_cast<const NameInformation*>(buffer.data());
  const std::wstring name(info->buffer, info->length / sizeof(wchar_t));
  if (!name.starts_with(L"\\??\\")) return L"";
  return L"\\\\?\\" + name.substr(4);
}

std::wstring FinalPath(HANDLE handle) {
  std::vector<wchar_t> final(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
    if (length > 0 && length < final.size()) return std::wstring(final.data(), length);
    if (length == 0 && GetLastError() != ERROR_MORE_DATA && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return L"";
    // Too small: Windows gives the size needed, Wine ERROR_MORE_DATA.
    final.resize(std::max<size_t>(length + 1, 32768));
  }
  // Wine 8 gives ERROR_MORE_DATA for any path longer than MAX_PATH (its
  // own buffer is that size): the name it would have given, from the object.
  return GetLastError() == ERROR_MORE_DATA ? ObjectName(handle) : L"";
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The length of final's part that is folder, when final lies below folder
// (both final paths); 0 otherwise.
size_t BelowAt(std::wstring_view final, std::wstring_view folder) {
  const size_t prefix = folder.ends_with(L'\\') ? folder.size() : folder.size() + 1;
  if (final.size() <= prefix || final[prefix - 1] != L'\\') return 0;
  return SameName(final.substr(0, prefix - 1), folder.substr(0, prefix - 1)) ? prefix : 0;
}

// Whether the open handle names the file named system_path itself (its last
// name), not another one it leads to: Wine opens the target of a Unix
// symbolic link even when asked for the link, and would remove that.
bool NamesItself(HANDLE handle, const std::wstring& system_path) {
  const std::wstring final = FinalPath(handle);
  if (final.empty()) return true;  // nothing to tell by
  const std::wstring_view leaf = std::wstring_view(final).substr(final.find_last_of(L'\\') + 1);
  const std::wstring_view wanted = std::wstring_view(system_path).substr(system_path.find_last_of(L'\\') + 1);
  return SameName(leaf, wanted);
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

namespace {

class WindowsHeldFolder final : public HeldFolder::Impl {
 public:
  explicit WindowsHeldFolder(UniqueKernelHandle folder) : folder_(std::move(folder)) {}
  intptr_t native() const override { return reinterpret_cast<intptr_t>(folder_.get()); }

 private:
  UniqueKernelHandle folder_;
};

}  // namespace

Result<HeldFolder> HoldFolder(const std::string& path, const HeldFolder* parent) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  const std::string what = "no se pudo abrir la carpeta " + path;
  // Listing access, so that the share mode counts (an open for attributes
  // alone is not weighed against others'); no FILE_SHARE_DELETE, so that
  // nobody can rename or remove the folder while it is held. The name itself
  // is opened: a link is looked at, not followed.
  UniqueKernelHandle folder(CreateFileW(system_path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // A program renaming the folder this moment holds it briefly with DELETE.
  if (!folder) return FileError(what, GetLastError(), system_path);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return SystemError(what, GetLastError());
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemError(what, ERROR_DIRECTORY);
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::optional<DWORD> tag;
    if (ReparseTagReader reader = reparse_tag_reader_for_testing.load()) {
      tag = reader(system_path);
    } else if (info.ReparseTag != 0) {
      tag = info.ReparseTag;
    }
    if (LeadsElsewhere(info.FileAttributes, tag)) return LinkRefusal(path).error();
  }
  // A file system that names no final path (none of Windows' own) leaves
  // the folder held, which is what keeps it in place, and unchecked.
  const std::wstring final = FinalPath(folder.get());
  if (final.empty()) return HeldFolder(std::make_unique<WindowsHeldFolder>(std::move(folder)), "");
  // Wine follows a Unix symbolic link even when asked for the link: what it
  // opened then lies elsewhere, or has another name.
  if (!parent) {
    const DWORD attributes = GetFileAttributesW(system_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        LeadsElsewhere(attributes, ReadReparseTag(system_path))) {
      return LinkRefusal(path).error();
    }
    if (!NamesItself(folder.get(), system_path)) return LinkRefusal(path).error();
  } else if (!parent->final_path().empty()) {
    const std::wstring above = Widen(parent->final_path());
    const size_t at = BelowAt(final, above);
    if (at == 0 || final.find(L'\\', at) != std::wstring::npos) return LinkRefusal(path).error();
  }
  return HeldFolder(std::make_unique<WindowsHeldFolder>(std::move(folder)), Narrow(final));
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

namespace {

// CreateNew, and with `inside` the check that the new file lies below it.
Result<File> CreateNewFileChecked(const std::string& path, const HeldFolder* inside) {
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
  UniqueKernelHandle file(handle);
  if (inside && !inside->final_path().empty()) {
    const std::wstring final = FinalPath(file.get());
    const DWORD final_code = final.empty() ? GetLastError() : ERROR_SUCCESS;
    if (final.empty() || BelowAt(final, Widen(inside->final_path())) == 0) {
      // Removed through its own handle: its name may lead anywhere now.
      FILE_DISPOSITION_INFO disposition{TRUE};
      (void)SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
      file.reset();
      if (final.empty()) return SystemError("no se pudo crear el archivo " + path, final_code);
      return LinkRefusal(ParentPath(path)).error();
    }
  }
  return File(std::make_unique<WindowsFile>(file.release(), path));
}

}  // namespace

Result<File> CreateNew(const std::string& path) { return CreateNewFileChecked(path, nullptr); }

Result<File> CreateNewInside(const std::string& path, const HeldFolder& folder) {
  return CreateNewFileChecked(path, &folder);
}

Result<File> OpenAppend(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  const std::string what = "no se pudo abrir el archivo " + path;
  // The name itself, never a link's target; a file with another name too (a
  // hard link) is someone else's file as well.
  UniqueKernelHandle file(CreateFileW(system_path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return FileError(what, GetLastError(), system_path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return SystemError(what, GetLastError());
  // Wine opens a Unix symbolic link's target even so: it has another name.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1 ||
      !NamesItself(file.get(), system_path)) {
    return Fail(what + ": es un enlace a otro archivo").error();
  }
  return File(std::make_unique<WindowsFile>(file.release(), path));
}

Status RemoveFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  if (!DeleteFileW(system_path.c_str())) return FileError("no se pudo borrar el archivo " + path, GetLastError(), system_path);
  return Ok();
}

bool NamesALink(const std::string& path) {
  if (!RefuseNul(path).ok()) return true;
  const std::wstring system_path = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  UniqueKernelHandle name(CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!name) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  // Wine opens a Unix link's target even so, and shows it no reparse point.
  return !NamesItself(name.get(), system_path);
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

// The files of a held folder through ntdll: NtCreateFile with a one-component
// name and the held folder as RootDirectory, NtSetInformationFile renaming
// or linking with that folder as RootDirectory. SetFileInformationByHandle
// takes no RootDirectory everywhere (Wine 8 refuses it with error 87), so
// the native calls are used, resolved from ntdll, which every process has.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/file_system_windows.h"
#include "common/folder_files.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera::fs {
namespace {

using NtStatus = LONG;

struct CountedName {
  USHORT length;  // in bytes
  USHORT maximum_length;
  PWSTR buffer;
};

struct ObjectAttributes {
  ULONG length;
  HANDLE root_directory;
  CountedName* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};

struct IoStatus {
  union {
    NtStatus status;
    void* pointer;
  };
  ULONG_PTR information;
};

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION, and their Ex forms,
// whose first member is a ULONG of flags where the older ones have a BOOLEAN.
struct NameInformation {
  union {
    BOOLEAN replace_if_exists;
    ULONG flags;
  };
  HANDLE root_directory;
  ULONG file_name_length;  // in bytes
  WCHAR file_name[1];
};

struct BasicInformation {
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  ULONG file_attributes;
};

using CreateFileFunction = NtStatus(NTAPI*)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatus*, LARGE_INTEGER*, ULONG,
                                             ULONG, ULONG, ULONG, void*, ULONG);
using InformationFunction = NtStatus(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, ULONG);
using StatusToErrorFunction = ULONG(NTAPI*)(NtStatus);

// The documented values.
constexpr ULONG kFileOpen = 1;
constexpr ULONG kSynchronousIo = 0x20;         // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x40;      // FILE_NON_DIRECTORY_FILE
constexpr ULONG kOpenReparsePoint = 0x200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG kCaseInsensitive = 0x40;       // OBJ_CASE_INSENSITIVE

constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileLinkInformation = 11;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kFileLinkInformationEx = 72;

constexpr ULONG kReplaceIfExists = 0x1;      // FILE_RENAME_/FILE_LINK_REPLACE_IF_EXISTS
constexpr ULONG kPosixSemantics = 0x2;       // FILE_RENAME_/FILE_LINK_POSIX_SEMANTICS
constexpr ULONG kRenameIgnoreReadOnly = 0x40;  // FILE_RENAME_/FILE_LINK_IGNORE_READONLY_ATTRIBUTE
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

constexpr NtStatus kStatusNotImplemented = static_cast<NtStatus>(0xC0000002);
constexpr NtStatus kStatusInvalidInfoClass = static_cast<NtStatus>(0xC0000003);
constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000D);
constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BB);
constexpr NtStatus kStatusInvalidDeviceRequest = static_cast<NtStatus>(0xC0000010);
constexpr NtStatus kStatusObjectNameNotFound = static_cast<NtStatus>(0xC0000034);
constexpr NtStatus kStatusCannotDelete = static_cast<NtStatus>(0xC0000121);
constexpr NtStatus kStatusAccessDenied = static_cast<NtStatus>(0xC0000022);

struct Ntdll {
  CreateFileFunction create_file = nullptr;
  InformationFunction set_information = nullptr;
  InformationFunction query_information = nullptr;
  StatusToErrorFunction status_to_error = nullptr;
};

const Ntdll& Native() {
  static const Ntdll ntdll = [] {
    Ntdll found;
    HMODULE module = GetModuleHandleW(L"ntdll.dll");  // in every process
    if (!module) return found;
    const auto get = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    found.create_file = reinterpret_cast<CreateFileFunction>(get("NtCreateFile"));
    found.set_information = reinterpret_cast<InformationFunction>(get("NtSetInformationFile"));
    found.query_information = reinterpret_cast<InformationFunction>(get("NtQueryInformationFile"));
    found.status_to_error = reinterpret_cast<StatusToErrorFunction>(get("RtlNtStatusToDosError"));
    return found;
  }();
  return ntdll;
}

DWORD ErrorOf(NtStatus status) {
  const Ntdll& ntdll = Native();
  return ntdll.status_to_error ? ntdll.status_to_error(status) : ERROR_GEN_FAILURE;
}

// The refusals of a newer information class by a system or file system
// without it: the older class is asked instead.
bool IsRefusedClass(NtStatus status) {
  return status == kStatusNotImplemented || status == kStatusInvalidInfoClass || status == kStatusInvalidParameter;
}

// A file system that makes no hard links says so with these.
bool IsLinkUnsupported(NtStatus status) {
  return status == kStatusNotSupported || status == kStatusInvalidDeviceRequest;
}

Error FailureOf(const std::string& what, const std::string& shown, NtStatus status) {
  const DWORD code = ErrorOf(status);
  Error error{SystemErrorText(what + " " + shown, code)};
  error.transient = IsPassingHold(code, SystemPath(shown), /*read_only_refuses=*/false);
  return error;
}

HANDLE RootOf(const HeldFolder& folder) { return reinterpret_cast<HANDLE>(folder.native()); }

class NtFile final : public FolderFile::Impl {
 public:
  explicit NtFile(HANDLE handle) : handle_(handle) {}
  HANDLE get() const { return handle_.get(); }

 private:
  UniqueKernelHandle handle_;
};

// name in folder, opened with access, sharing everything, the name itself.
NtStatus OpenIn(const HeldFolder& folder, const std::string& name, ACCESS_MASK access, UniqueKernelHandle& opened) {
  const Ntdll& ntdll = Native();
  if (!ntdll.create_file || RootOf(folder) == reinterpret_cast<HANDLE>(intptr_t{-1})) return kStatusNotImplemented;
  std::wstring wide = Widen(name);
  CountedName counted{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                      static_cast<USHORT>(wide.size() * sizeof(wchar_t)), wide.data()};
  ObjectAttributes attributes{sizeof(ObjectAttributes), RootOf(folder), &counted, kCaseInsensitive, nullptr, nullptr};
  IoStatus io{};
  HANDLE handle = nullptr;
  const NtStatus status = ntdll.create_file(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                            kNonDirectoryFile | kOpenReparsePoint | kSynchronousIo, nullptr, 0);
  if (status >= 0) opened = UniqueKernelHandle(handle);
  return status;
}

// The information of `klass` naming name in folder, with flags.
NtStatus SetName(HANDLE file, ULONG klass, ULONG flags, const HeldFolder& folder, const std::string& name) {
  const std::wstring wide = Widen(name);
  const size_t bytes = wide.size() * sizeof(wchar_t);
  std::vector<unsigned long long> storage((offsetof(NameInformation, file_name) + bytes + sizeof(wchar_t) + 7) / 8);
  auto* info = reinterpret_cast<NameInformation*>(storage.data());
  info->flags = flags;
  info->root_directory = RootOf(folder);
  info->file_name_length = static_cast<ULONG>(bytes);
  wide.copy(info->file_name, wide.size());
  IoStatus io{};
  return Native().set_information(file, &io, info, static_cast<ULONG>(storage.size() * 8), klass);
}

// The Ex class first, then, once refused, the older one for the rest of the run.
NtStatus SetNameLearning(HANDLE file, ULONG ex_class, ULONG ex_flags, ULONG old_class, BOOLEAN old_replace,
                         const HeldFolder& folder, const std::string& name, std::atomic<bool>& ex_refused) {
  if (!ex_refused.load()) {
    const NtStatus status = SetName(file, ex_class, ex_flags, folder, name);
    if (!IsRefusedClass(status)) return status;
    ex_refused.store(true);
  }
  return SetName(file, old_class, old_replace, folder, name);
}

NtStatus QueryBasic(HANDLE file, BasicInformation& basic) {
  IoStatus io{};
  return Native().query_information(file, &io, &basic, sizeof basic, kFileBasicInformation);
}

// Only the attributes change: times of zero are left as they are.
NtStatus SetBasicAttributes(HANDLE file, ULONG attributes) {
  BasicInformation basic{};
  basic.file_attributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  IoStatus io{};
  return Native().set_information(file, &io, &basic, sizeof basic, kFileBasicInformation);
}

std::optional<LONGLONG> FileId(HANDLE file) {
  LARGE_INTEGER id{};
  IoStatus io{};
  if (Native().query_information(file, &io, &id, sizeof id, kFileInternalInformation) < 0) return std::nullopt;
  return id.QuadPart;
}

NtStatus MarkForDeletion(HANDLE file, std::atomic<bool>& ex_refused) {
  IoStatus io{};
  if (!ex_refused.load()) {
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    const NtStatus status = Native().set_information(file, &io, &flags, sizeof flags, kFileDispositionInformationEx);
    if (!IsRefusedClass(status)) return status;
    ex_refused.store(true);
  }
  BOOLEAN remove = TRUE;
  return Native().set_information(file, &io, &remove, sizeof remove, kFileDispositionInformation);
}

}  // namespace

Result<FolderFile> FolderFiles::Open(const HeldFolder& folder, const std::string& name, const std::string& shown) {
  UniqueKernelHandle opened;
  const NtStatus status = OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES, opened);
  if (status == kStatusObjectNameNotFound) return FolderFile();
  if (status < 0) return FailureOf("no se pudo abrir el archivo", shown, status);
  return FolderFile(std::make_unique<NtFile>(opened.release()));
}

Status FolderFiles::Move(FolderFile& file, const HeldFolder& folder, const std::string& name,
                         const std::string& shown) {
  HANDLE handle = static_cast<NtFile*>(file.impl())->get();
  NtStatus status = SetNameLearning(handle, kFileRenameInformationEx,
                                    kReplaceIfExists | kPosixSemantics | kRenameIgnoreReadOnly,
                                    kFileRenameInformation, TRUE, folder, name, rename_ex_refused_);
  if (status == kStatusAccessDenied) {
    // The older class does not replace a read-only file: its mark goes, and
    // comes back if the file stays after all. The copy records and puts
    // back the attributes of a file it replaces (a link shares them).
    UniqueKernelHandle target;
    BasicInformation basic{};
    if (OpenIn(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, target) >= 0 &&
        QueryBasic(target.get(), basic) >= 0 && (basic.file_attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetBasicAttributes(target.get(), basic.file_attributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY)) >= 0) {
      status = SetName(handle, kFileRenameInformation, TRUE, folder, name);
      if (status < 0) (void)SetBasicAttributes(target.get(), basic.file_attributes);
    }
  }
  if (status < 0) return FailureOf("no se pudo reemplazar", shown, status);
  return Ok();
}

Result<FolderFiles::LinkOutcome> FolderFiles::Link(const HeldFolder& folder, const std::string& existing,
                                                   const std::string& link, const std::string& shown_existing,
                                                   const std::string& shown) {
  UniqueKernelHandle file;
  NtStatus status = OpenIn(folder, existing, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, file);
  if (status == kStatusObjectNameNotFound) return LinkOutcome{Linked::kNoFile, 0};
  if (status < 0) return FailureOf("no se pudo reemplazar", shown_existing, status);
  BasicInformation basic{};
  if (NtStatus queried = QueryBasic(file.get(), basic); queried < 0) {
    return FailureOf("no se pudo reemplazar", shown_existing, queried);
  }
  status = SetNameLearning(file.get(), kFileLinkInformationEx, kPosixSemantics, kFileLinkInformation, FALSE, folder,
                           link, link_ex_refused_);
  if (IsLinkUnsupported(status)) return LinkOutcome{Linked::kNotSupported, basic.file_attributes};
  if (status < 0) return FailureOf("no se pudo crear el archivo", shown, status);
  return LinkOutcome{Linked::kLinked, basic.file_attributes};
}

Status FolderFiles::Remove(const HeldFolder& folder, const std::string& name, const std::string& other,
                           const std::string& shown) {
  UniqueKernelHandle file;
  NtStatus status = OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, file);
  if (status == kStatusObjectNameNotFound) return Ok();
  if (status < 0) return FailureOf("no se pudo borrar el archivo", shown, status);
  status = MarkForDeletion(file.get(), remove_ex_refused_);
  if (status == kStatusCannotDelete || status == kStatusAccessDenied) {
    // Read-only, on a system that cannot ignore the mark. A link shares its
    // file's attributes: while this is still the file named other (a backup
    // whose file was never replaced), the mark comes back once the name is
    // gone, so that the file keeps it.
    BasicInformation basic{};
    UniqueKernelHandle named;
    if (QueryBasic(file.get(), basic) >= 0 && (basic.file_attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      const std::optional<LONGLONG> mine = FileId(file.get());
      const bool same = mine && OpenIn(folder, other, FILE_READ_ATTRIBUTES, named) >= 0 && FileId(named.get()) == mine;
      if (SetBasicAttributes(file.get(), basic.file_attributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY)) >= 0) {
        status = MarkForDeletion(file.get(), remove_ex_refused_);
        if (same || status < 0) (void)SetBasicAttributes(file.get(), basic.file_attributes);
      }
    }
  }
  if (status < 0) return FailureOf("no se pudo borrar el archivo", shown, status);
  if (!file.reset()) return Error{SystemErrorText("no se pudo borrar el archivo " + shown, GetLastError())};
  return Ok();
}

Status FolderFiles::SetAttributes(const HeldFolder& folder, const std::string& name, uint32_t attributes,
                                  const std::string& shown) {
  UniqueKernelHandle file;
  NtStatus status = OpenIn(folder, name, FILE_WRITE_ATTRIBUTES, file);
  if (status >= 0) status = SetBasicAttributes(file.get(), attributes);
  if (status < 0) return FailureOf("no se pudo cambiar los atributos de", shown, status);
  return Ok();
}

Result<std::vector<ListedName>> ListFolder(const std::string& path) {
  std::vector<ListedName> names;
  std::wstring pattern = SystemPath(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return names;
    return Error{SystemErrorText("no se pudo leer la carpeta " + path, code)};
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
    names.push_back(ListedName{Narrow(std::wstring(name)), folder, link});
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return Error{SystemErrorText("no se pudo leer la carpeta " + path, code)};
  return names;
}

}  // namespace molvera::fs

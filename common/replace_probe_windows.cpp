#include "common/replace_probe.h"

#include <windows.h>

#include <atomic>
#include <optional>

#include "common/file_system_layer.h"
#include "common/file_system_windows.h"
#include "common/replace_probe_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"

namespace molvera::fs {

namespace {

// FILE_DISPOSITION_INFO_EX, which the headers give only to newer builds.
struct DispositionInfoEx {
  DWORD flags;
};

std::atomic<DispositionCall> disposition_call_for_testing{nullptr};
std::atomic<OldFileOpenHook> old_file_open_hook{nullptr};
// Set once the system has refused FileDispositionInfoEx, so that later
// files ask the older mark at once. Shared by every thread.
std::atomic<bool> extended_refused{false};

BOOL SetDisposition(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size) {
  if (DispositionCall call = disposition_call_for_testing.load()) return call(file, kind, info, size);
  return SetFileInformationByHandle(file, kind, info, size);
}

// The undoing of a mark, asked again a few times where it fails: a mark left
// in place deletes the old file as the handle closes.
template <typename Call>
DWORD Undone(const Call& undo) {
  constexpr int kAttempts = 5;
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (undo()) return ERROR_SUCCESS;
    code = GetLastError();
  }
  return code;
}

// The mark and its undoing through one form of the call. marked: whether
// the mark was set (and so had to be taken back).
DWORD MarkAndUndo(HANDLE file, bool extended, bool& marked) {
  marked = false;
  if (extended) {
    DispositionInfoEx mark{kDispositionDelete | kDispositionPosixSemantics | kDispositionForceImageSectionCheck |
                           kDispositionIgnoreReadOnly};
    if (!SetDisposition(file, kFileDispositionInfoEx, &mark, sizeof mark)) return GetLastError();
    marked = true;
    DispositionInfoEx undo{kDispositionDoNotDelete};
    return Undone([&] { return SetDisposition(file, kFileDispositionInfoEx, &undo, sizeof undo); });
  }
  FILE_DISPOSITION_INFO mark{TRUE};
  if (!SetDisposition(file, FileDispositionInfo, &mark, sizeof mark)) return GetLastError();
  marked = true;
  FILE_DISPOSITION_INFO undo{FALSE};
  return Undone([&] { return SetDisposition(file, FileDispositionInfo, &undo, sizeof undo); });
}

bool IsReadOnlyFile(const std::wstring& system_path) {
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Error Refusal(const std::string& path, DWORD code, bool transient) {
  Error error{SystemErrorText("no se pudo reemplazar " + path, code)};
  error.transient = transient;
  return error;
}

// The probe with one form of the mark; nothing when the system does not
// know that form.
std::optional<Status> ProbeWith(const std::string& path, const std::wstring& system_path, bool extended) {
  // The POSIX-semantics rename replaces a file that others have open with
  // delete sharing; the older rename (MoveFileExW), which a system without
  // the newer mark also lacks, only a file nobody has open.
  const DWORD share = extended ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  // The link itself, not what it points to, as the rename replaces the name.
  // A folder is not opened (no FILE_FLAG_BACKUP_SEMANTICS): no file can
  // replace it, and the refusal says so.
  const UniqueKernelHandle file(
      CreateFileW(system_path.c_str(), DELETE, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Ok();
    return Refusal(path, code, IsPassingHold(code, system_path, /*read_only_refuses=*/false));
  }
  bool marked = false;
  const DWORD code = MarkAndUndo(file.get(), extended, marked);
  if (code == ERROR_SUCCESS) return Ok();
  // A mark that stays would delete the file as the handle closes: said as
  // the failure it is, not waited for.
  if (marked) return Refusal(path, code, false);
  if (IsRefusedRenameCall(code)) {
    if (extended) return std::nullopt;
    return Ok();  // a file system that knows neither mark tells nothing: the copy finds out
  }
  // The older mark cannot tell a read-only attribute from a mapping.
  if (!extended && code == ERROR_ACCESS_DENIED && IsReadOnlyFile(system_path)) return Ok();
  return Refusal(path, code, IsPassingHold(code, system_path, /*read_only_refuses=*/false));
}

}  // namespace

Status ProbeReplaceable(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused;
  const std::wstring system_path = SystemPath(path);
  if (!extended_refused.load()) {
    if (std::optional<Status> probed = ProbeWith(path, system_path, /*extended=*/true)) return *probed;
    extended_refused = true;
  }
  return *ProbeWith(path, system_path, /*extended=*/false);
}

Result<bool> CheckOldFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::wstring system_path = SystemPath(path);
  // Attributes alone: the one access that no sharing mode governs. The link
  // itself, as the rename replaces the name; a folder is not opened (no
  // FILE_FLAG_BACKUP_SEMANTICS), and its refusal says that no file can
  // replace it.
  const UniqueKernelHandle file(CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    return Refusal(path, code, false);
  }
  if (OldFileOpenHook hook = old_file_open_hook.load()) hook(system_path);
  // The basic information alone: the full one asks the volume too, a
  // costly call under Wine for every file of the product.
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info)) {
    return Refusal(path, GetLastError(), false);
  }
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Refusal(path, ERROR_ACCESS_DENIED, false);
  return true;
}

void SetOldFileOpenHookForTesting(OldFileOpenHook hook) { old_file_open_hook = hook; }

void SetDispositionCallForTesting(DispositionCall call) {
  disposition_call_for_testing = call;
  extended_refused = false;
}

}  // namespace molvera::fs

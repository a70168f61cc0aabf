#include "common/replace_probe.h"

#include <windows.h>

#include "common/file_system_layer.h"
#include "common/file_system_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"

namespace molvera::fs {

Status ProbeReplaceable(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused;
  const std::wstring system_path = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The link itself, not what it points to, as the rename replaces the name.
  // A folder is not opened (no FILE_FLAG_BACKUP_SEMANTICS): no file can
  // replace it, and the refusal says so.
  const UniqueKernelHandle probe(CreateFileW(system_path.c_str(), DELETE | (read_only ? 0 : FILE_WRITE_DATA),
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (probe) return Ok();
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Ok();
  Error error{SystemErrorText("no se pudo reemplazar " + path, code)};
  error.transient = IsPassingHold(code, system_path, /*read_only_refuses=*/false);
  return error;
}

}  // namespace molvera::fs

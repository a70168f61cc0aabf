#include "common/replace_probe.h"

#include <windows.h>

#include "common/file_system_layer.h"
#include "common/file_system_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"

namespace molvera::fs {

namespace {

// The link itself, not what it points to, as the rename replaces the name.
// A folder is not opened (no FILE_FLAG_BACKUP_SEMANTICS): no file can
// replace it, and the refusal says so.
DWORD Probe(const std::wstring& system_path, DWORD access) {
  const UniqueKernelHandle probe(CreateFileW(system_path.c_str(), access,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return probe ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

Status ProbeReplaceable(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused;
  const std::wstring system_path = SystemPath(path);
  DWORD code = Probe(system_path, DELETE | FILE_WRITE_DATA);
  // Writing denied outright (not a sharing violation) is no hold: a
  // read-only mark, which the replacement sets aside, or a file whose
  // permissions grant deleting but not writing. The replacement needs only
  // to delete the old file, so that is what is asked then.
  if (code == ERROR_ACCESS_DENIED) code = Probe(system_path, DELETE);
  if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Ok();
  Error error{SystemErrorText("no se pudo reemplazar " + path, code)};
  error.transient = IsPassingHold(code, system_path, /*read_only_refuses=*/false);
  return error;
}

}  // namespace molvera::fs

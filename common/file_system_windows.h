// The Windows side of the file layer, for its own tests.
#pragma once

#include <windows.h>

#include <string>

namespace molvera::fs {

// The form of path handed to the system: absolute paths cleaned and in their
// long form (\\?\C:\..., \\?\UNC\server\share\...); paths already in that form
// and relative ones unchanged.
std::wstring SystemPath(const std::string& path);

// Whether an operation on the file at system_path that failed with code may
// have met another program's brief hold: a sharing or lock violation, or
// access denied, except to a folder or a read-only file in that place, which
// stays denied.
bool IsPassingHold(DWORD code, const std::wstring& system_path);

// The replacement RenameReplacing tries first: from renamed over to through
// from's handle with FileRenameInfoEx and POSIX semantics, so that to is
// replaced even while another program has it open with delete sharing.
// Returns ERROR_SUCCESS or the system's error code.
DWORD RenameWithPosixSemantics(const std::wstring& from, const std::wstring& to);

// How a system without that call (before Windows 10 1709; Wine 8 answers
// ERROR_INVALID_PARAMETER) or a file system without POSIX renames (FAT, some
// network shares) refuses it; RenameReplacing then uses MoveFileExW.
bool IsRefusedRenameCall(DWORD code);

}  // namespace molvera::fs

// The Windows side of the file layer, for its own tests.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace molvera::fs {

// The form of path handed to the system: absolute paths cleaned and in their
// long form (\\?\C:\..., \\?\UNC\server\share\...); paths already in that form
// and relative ones unchanged.
std::wstring SystemPath(const std::string& path);

// Whether an operation on the file at system_path that failed with code may
// have met another program's brief hold: a sharing or lock violation, or
// access denied, except to a folder in that place, or a read-only file where
// read_only_refuses (creating over it; a replacement clears the mark), which
// stays denied.
bool IsPassingHold(DWORD code, const std::wstring& system_path, bool read_only_refuses = true);

// The replacement RenameReplacing tries first: from renamed over to through
// from's handle with FileRenameInfoEx and POSIX semantics, so that to is
// replaced even while another program has it open with delete sharing.
// A read-only file at to is replaced as well. Returns ERROR_SUCCESS or the
// system's error code.
DWORD RenameWithPosixSemantics(const std::wstring& from, const std::wstring& to);

// How a system without that call (before Windows 10 1709; Wine 8 answers
// ERROR_INVALID_PARAMETER) or a file system without POSIX renames (FAT, some
// network shares) refuses it; RenameReplacing then uses MoveFileExW.
bool IsRefusedRenameCall(DWORD code);

// The fallback: MoveFileExW replacing to; when that is refused and the file
// at to is read-only, again after clearing its mark (put back when the move
// still fails). Attributes are looked at only after a refused move. Returns ERROR_SUCCESS or
// the system's error code.
DWORD MoveReplacing(const std::wstring& from, const std::wstring& to);

// Whether a folder with these attributes and reparse tag leads elsewhere (so
// that EnterFolder refuses it): a reparse point whose tag is a name surrogate
// (a junction, a symbolic link), or whose tag the system does not give (Wine
// shows a Unix symbolic link so). Any other tag (a cloud placeholder, a
// deduplicated file) is a folder of its own.
bool LeadsElsewhere(DWORD attributes, std::optional<DWORD> tag);

// Replaces how EnterFolder reads a reparse point's tag (nullptr: the system
// again), so that tests give the tags Wine never shows.
using ReparseTagReader = std::optional<DWORD> (*)(const std::wstring& system_path);
void SetReparseTagReaderForTesting(ReparseTagReader reader);

// While on, MoveReplacing's move fails with ERROR_ACCESS_DENIED when a file
// at to still carries the read-only mark, as Windows' MoveFileExW does (Wine
// replaces such a file).
void RefuseReadOnlyTargetsForTesting(bool on);

}  // namespace molvera::fs

// The Windows side of common/replace_probe.h, for its own tests.
#pragma once

#include <windows.h>

#include <string>

namespace molvera::fs {

// SetFileInformationByHandle as the probe calls it to mark the file and
// take the mark back.
using DispositionCall = BOOL(WINAPI*)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size);

// Replaces that call (nullptr: the system's own again), so that tests give
// the answers of a Windows that knows FileDispositionInfoEx, which Wine
// does not. The probe forgets what it learnt of the system.
void SetDispositionCallForTesting(DispositionCall call);

// Called while CheckOldFile holds its open of the file (nullptr: nothing),
// so that tests can open the file in that instant as another program would.
using OldFileOpenHook = void (*)(const std::wstring& system_path);
void SetOldFileOpenHookForTesting(OldFileOpenHook hook);

// FileDispositionInfoEx and the flags the probe asks with (the documented
// values; the headers give them only to builds for newer Windows).
inline constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr DWORD kDispositionDoNotDelete = 0x00000000;
inline constexpr DWORD kDispositionDelete = 0x00000001;
inline constexpr DWORD kDispositionPosixSemantics = 0x00000002;
inline constexpr DWORD kDispositionForceImageSectionCheck = 0x00000004;
inline constexpr DWORD kDispositionIgnoreReadOnly = 0x00000010;

}  // namespace molvera::fs

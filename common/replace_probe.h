// Whether a file could be replaced now, asked before anything is written so
// that a copy does not stop halfway through an installation.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera::fs {

// Success when nothing is at path or the file there could be replaced now.
// Otherwise "no se pudo reemplazar <path>: <the system's text>", marked
// transient when another program's brief hold may explain it. Keeps no
// state between calls but what every thread may share, so it may be asked
// from any thread, for several files at once.
//
// On Windows the probe asks what the replacement itself needs of the old
// file, and nothing more. Where the system knows FileDispositionInfoEx
// (Windows 10 1809 and later, on NTFS), the rename has POSIX semantics:
//  1. The file is opened for deleting alone, with full sharing. Another
//     handle that does not share deleting refuses that open, as it refuses
//     the rename; one that shares reading and deleting but not writing
//     (a viewer, a scanner) does not, and the rename replaces that file.
//  2. Through that handle the file is marked for deletion, as the rename
//     marks the file it replaces, and the mark is taken back at once, before
//     the handle is closed: nothing is deleted. The mark is asked with POSIX
//     semantics, the image-section check and ignoring a read-only attribute,
//     as the rename asks. The system refuses it while the file is a running
//     program's image or a loaded module, or another program has it mapped
//     as a data section: the cases a replacement meets that no sharing mode
//     shows.
// Where the system does not know that call (older Windows, Wine, FAT and
// most network shares), the rename falls back to MoveFileExW, which replaces
// only a file nobody has open: the file is opened for deleting without
// sharing, which any other open handle refuses, and given the older mark
// (FileDispositionInfo) and its undoing. That mark is refused by a read-only
// attribute too: a read-only file refused so passes, since the replacement
// sets the attribute aside and nothing better can be told of it; so does a
// file where neither mark is known. Which form the system knows is learnt on
// the first file.
// A folder in the file's place is a lasting refusal. For a moment between
// the mark and its undoing (and, in the older form, while the probe has the
// file open), another program that opens the file is refused; a kill in that
// moment deletes the file.
Status ProbeReplaceable(const std::string& path);

// What the check right before the swap asks of an old file of the running
// product, and all it asks: whether a file is at path (false: nothing is);
// a lasting "no se pudo reemplazar <path>: <the system's text>" where a
// folder stands in its place or the system refuses even this. On Windows the
// file is opened for its attributes alone (FILE_READ_ATTRIBUTES and
// SYNCHRONIZE, every sharing allowed): no sharing mode refuses that open or
// is refused because of it, and nothing is marked, so the product's own
// opens never fail meanwhile and a kill at any instant leaves the file as it
// was. Who holds the file is asked of the whole list at once
// (common/file_holders.h, HoldsOn). Safe from any thread.
Result<bool> CheckOldFile(const std::string& path);

}  // namespace molvera::fs

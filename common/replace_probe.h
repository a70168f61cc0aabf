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
// file, and nothing more:
//  1. The file is opened for deleting alone, with full sharing. Another
//     handle that does not share deleting refuses that open, as it refuses
//     the rename; one that shares reading and deleting but not writing
//     (a viewer, a scanner) does not, and the POSIX-semantics rename
//     replaces that file.
//  2. Through that handle the file is marked for deletion, as a rename over
//     it marks it, and the mark is taken back at once, before the handle is
//     closed: nothing is deleted. The system refuses the mark while the
//     file is a running program's image or a loaded module, or another
//     program has it mapped as a data section: the cases a replacement
//     meets that no sharing mode shows. The mark is asked for with POSIX
//     semantics and ignoring a read-only attribute (FileDispositionInfoEx),
//     as the rename asks; where the system does not know that call (before
//     Windows 10 1809, Wine, some file systems) the older mark
//     (FileDispositionInfo) is asked, which a read-only attribute refuses
//     too: a read-only file refused so passes, since the replacement sets
//     the attribute aside and nothing better can be told of it; so does a
//     file where neither call is known.
// A folder in the file's place is a lasting refusal. For a moment between
// the mark and its undoing, another program that opens the file is refused
// as if it were being deleted.
Status ProbeReplaceable(const std::string& path);

}  // namespace molvera::fs

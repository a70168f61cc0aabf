// Whether a file could be replaced now, asked before anything is written so
// that a copy does not stop halfway through an installation.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera::fs {

// Success when nothing is at path or the file there could be replaced now.
// Otherwise "no se pudo reemplazar <path>: <the system's text>", marked
// transient when another program's brief hold may explain it.
//
// On Windows the file is opened for deleting and writing with full sharing
// and closed at once: another handle that does not share deleting, or the
// image of a running program (which refuses writing), refuses that open as
// it would refuse the replacement. Where writing is denied outright (a
// read-only file, whose mark the replacement sets aside, or permissions
// that grant deleting only) the file is opened for deleting alone.
Status ProbeReplaceable(const std::string& path);

}  // namespace molvera::fs

// What the Windows and POSIX layers of common/file_system.h share.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera::fs {

// A path holding a NUL character would be cut short by the system calls, so
// it is refused with "ruta no válida (contiene un carácter nulo): <path>".
Status RefuseNul(const std::string& path);

}  // namespace molvera::fs

// What the Windows and POSIX layers of common/file_system.h share.
#pragma once

#include <string>

#include "common/error.h"

namespace molvera::fs {

// A path holding a NUL character would be cut short by the system calls, so
// it is refused with "ruta no válida (contiene un carácter nulo): <path>".
Status RefuseNul(const std::string& path);

// "no se puede instalar a través de <folder>: es un enlace a otra carpeta"
Status LinkRefusal(const std::string& folder);

#ifndef _WIN32
// The POSIX layer's spelling of path: absolute paths cleaned as on Windows,
// so that both layers accept the same spellings, with '/' for '\\'.
std::string PosixPath(const std::string& path);
#endif

}  // namespace molvera::fs

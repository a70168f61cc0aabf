// The Windows side of the file layer, for its own tests.
#pragma once

#include <string>

namespace molvera::fs {

// The form of path handed to the system: absolute paths cleaned and in their
// long form (\\?\C:\..., \\?\UNC\server\share\...); paths already in that form
// and relative ones unchanged.
std::wstring SystemPath(const std::string& path);

}  // namespace molvera::fs

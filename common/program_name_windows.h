// The name a program gives itself in its version information.
#pragma once

#include <string>

namespace molvera {

// The FileDescription of the image's version information, or its
// ProductName where it has no description (UTF-8, outer blanks trimmed);
// empty when the image has neither or cannot be read.
std::string ProgramName(const std::wstring& image);

}  // namespace molvera

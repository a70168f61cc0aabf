// Entry names as users and packagers see them: in the error box, the log line
// and the archive check's lines. One function, so that a name reads the same
// in all three.
#pragma once

#include <string>
#include <string_view>

namespace molvera {

// text on one line, and read as it is stored: well-formed UTF-8 kept, every
// byte of an ill-formed sequence written as \xNN, and so is every byte of a
// character that would break the line or reorder the text around it (C0 and
// C1 controls, DEL, the line and paragraph separators, the bidirectional
// controls). Printable text comes back unchanged, so text already shown may
// pass through again.
std::string shownName(std::string_view text);

}  // namespace molvera

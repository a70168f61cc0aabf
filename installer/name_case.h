// How Windows tells file names apart: without regard to letter case, by an
// upper-case table of its own. Every decision about two entries landing on
// one path (the installer's pre-pass and the packagers' check) folds case here.
#pragma once

#include <string>
#include <string_view>

namespace molvera {

// The key under which Windows finds a name or path given in UTF-8: every
// UTF-16 unit in upper case. Covers the scripts file names of ours can use:
// ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic; other
// characters are kept as they are.
std::u16string WindowsNameKey(std::string_view utf8);

}  // namespace molvera

// How Windows tells file names apart: without regard to letter case, by an
// upper-case table of its own. Every decision about two entries landing on
// one path (the installer's pre-pass and the packagers' check) folds case here.
#pragma once

#include <string>
#include <string_view>

namespace molvera {

// The key under which Windows finds a name or path given in UTF-8: every
// UTF-16 unit in upper case, as NTFS folds names (its upcase table): the
// one-to-one uppercase mapping of every BMP character that has one
// (name_case_table.h). Nothing maps to two letters ("ß" stays, apart from
// "SS"); a surrogate, of a character beyond the BMP, stays as it is.
std::u16string WindowsNameKey(std::string_view utf8);

}  // namespace molvera

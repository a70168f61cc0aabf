// The environment handed to a child: the installer's own entries followed by
// the command's extra ones, one entry per name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace molvera {

// The name part of "NAME=value". The drive-current-folder entries of Windows
// ("=C:=C:\dir") have a name that starts with '='.
std::string_view EnvironmentName(std::string_view entry);

// base followed by extra; when two entries have the same name (letters
// compared without regard to ASCII case) the later one wins and the earlier
// disappears. Entries without a name or an '=', or holding a NUL, cannot be
// written into a block and are left out. The result is sorted by name the
// way Windows keeps its own blocks (ordinal, upper-cased), so the '=' entries
// come first.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base, const std::vector<std::string>& extra);

// The UTF-16 block of CreateProcessW with CREATE_UNICODE_ENVIRONMENT: every
// entry ends in a NUL and one more NUL ends the block (two when it is empty).
std::u16string EnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace molvera

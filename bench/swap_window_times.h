// The last change of a file's status (its "change time"), for the swap
// window benchmark: a rename sets it on the renamed file, so after an update
// each new file's change time is the moment it took its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

// Nanoseconds since some fixed origin of the system's (the same for every
// file of one volume); nullopt when the file cannot be asked.
std::optional<int64_t> ChangeTimeNs(const std::string& path);

}  // namespace bench

#include "common/file_holders.h"

namespace molvera {

// The native build has no way to ask who holds a file, and needs none: a
// POSIX rename replaces a file that is open.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>&, const std::string&) { return {}; }
FileHolds HoldsOn(const std::vector<std::string>&, const std::string&) { return {}; }

}  // namespace molvera

#include "common/replace_probe.h"

namespace molvera::fs {

// A POSIX rename replaces a file whoever has it open: nothing to ask.
Status ProbeReplaceable(const std::string&) { return Ok(); }

}  // namespace molvera::fs

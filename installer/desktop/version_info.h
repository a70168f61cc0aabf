// Reading a VS_VERSIONINFO resource (the version the build stamped into the
// installer's image) from its bytes. Portable: every length read from the
// block is checked against it, so a damaged resource gives an Error.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace molvera {

// The "ProductVersion" text of the first string table that has one (for
// example "2.4.1"), in UTF-8. An empty text counts as missing.
Result<std::string> ProductVersionText(std::span<const uint8_t> resource);

}  // namespace molvera

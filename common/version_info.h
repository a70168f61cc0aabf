// Reading a VS_VERSIONINFO resource from its bytes: the version the build
// stamped into the installer's image, the description a program of the
// archive carries. Portable: every length read from the block is checked
// against it, so a damaged resource gives an Error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace molvera {

// The text keyed `key` ("ProductVersion", "FileDescription") of the first
// string table that has one, in UTF-8. An empty text counts as missing.
Result<std::string> VersionText(std::span<const uint8_t> resource, std::u16string_view key);

// The "ProductVersion" text (for example "2.4.1").
inline Result<std::string> ProductVersionText(std::span<const uint8_t> resource) {
  return VersionText(resource, u"ProductVersion");
}

}  // namespace molvera

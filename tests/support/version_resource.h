// VS_VERSIONINFO resources and the Windows programs that carry them, laid
// out byte by byte as resource compilers and linkers write them, for the
// tests of the readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molvera::testing_support {

using Bytes = std::vector<uint8_t>;

void PutUtf16(Bytes& out, std::u16string_view text);

// One block: length, value length, type, the key and its NUL, padding, the
// value, padding, the children.
Bytes Block(std::u16string_view key, uint16_t type, const Bytes& value, uint16_t value_length,
            const std::vector<Bytes>& children = {});

// A text value; value_length as most compilers give it: UTF-16 units with the NUL.
Bytes String(std::u16string_view key, std::u16string_view text, int value_length = -1);

// VS_FIXEDFILEINFO, zero but for its signature.
Bytes Fixed();

// A string table (Spanish, Latin America; Unicode) of the strings given.
Bytes Table(std::vector<Bytes> strings);

// VS_VERSION_INFO with the string tables given, and VarFileInfo.
Bytes VersionInfo(std::vector<Bytes> tables, bool with_var_file_info = true);

// A PE32+ image with one section, .rsrc, holding `version` as its RT_VERSION
// resource (ID 1, Spanish) or no resource at all: the headers and the
// resource tree only, no code, which is all the readers look at.
std::string WindowsProgram(const std::optional<Bytes>& version);

}  // namespace molvera::testing_support

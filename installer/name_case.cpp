#include "installer/name_case.h"

#include "common/utf8.h"

namespace molvera {
namespace {

char16_t UpperCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);  // U+00F7 is the division sign
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs of capital and small letter, the capital first,
  // except in U+0139-U+0148 and U+0179-U+017E where it comes second.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return static_cast<char16_t>(c & ~1);
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

}  // namespace

std::u16string WindowsNameKey(std::string_view utf8) {
  std::u16string key = Utf8ToUtf16(utf8);
  for (char16_t& c : key) c = UpperCase(c);
  return key;
}

}  // namespace molvera

#include "installer/archive/shown_name.h"

#include "common/utf8.h"

namespace molvera {
namespace {

// The bytes a UTF-8 sequence starting with lead takes; 0 for a byte no sequence starts with.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Characters that end the line, or that make the box show the name's
// letters in another order than they are stored (U+202E turns
// "txt.exe" into "exe.txt").
bool BreaksTheLine(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

}  // namespace

std::string shownName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
    const std::string_view sequence = text.substr(i, length == 0 ? 1 : length);
    const bool whole = length > 0 && sequence.size() == length && IsValidUtf8(sequence);
    if (whole && !BreaksTheLine(Utf8ToUtf16(sequence)[0])) {
      out.append(sequence);
      i += length;
    } else if (whole) {
      AppendEscaped(out, sequence);
      i += length;
    } else {
      AppendEscaped(out, text.substr(i, 1));
      ++i;
    }
  }
  return out;
}

}  // namespace molvera

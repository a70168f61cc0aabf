#include "installer/archive/name_case.h"

#include <algorithm>

#include "common/utf8.h"
#include "installer/archive/name_case_table.h"

namespace molvera {
namespace {

char16_t UpperCase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  const CasePair* end = kUpperCasePairs + kUpperCasePairCount;
  const CasePair* found =
      std::lower_bound(kUpperCasePairs, end, c, [](const CasePair& pair, char16_t unit) { return pair.unit < unit; });
  return found != end && found->unit == c ? found->upper : c;
}

}  // namespace

std::u16string WindowsNameKey(std::string_view utf8) {
  std::u16string key = Utf8ToUtf16(utf8);
  for (char16_t& c : key) c = UpperCase(c);
  return key;
}

}  // namespace molvera

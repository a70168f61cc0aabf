#include "common/process_environment_block.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/utf8.h"

namespace molvera {
namespace {

std::string FoldedName(std::string_view entry) { return AsciiUpper(EnvironmentName(entry)); }

bool Writable(std::string_view entry) {
  return entry.find('\0') == std::string_view::npos && !EnvironmentName(entry).empty() &&
         EnvironmentName(entry).size() < entry.size();
}

}  // namespace

std::string_view EnvironmentName(std::string_view entry) {
  // The search starts after the first character so that "=C:=C:\dir" is named "=C:".
  size_t equals = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
  return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& base, const std::vector<std::string>& extra) {
  struct Keyed {
    std::string key;
    const std::string* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(base.size() + extra.size());
  for (const auto* list : {&base, &extra}) {
    for (const std::string& entry : *list) {
      if (Writable(entry)) keyed.push_back({FoldedName(entry), &entry});
    }
  }
  // A stable sort keeps equal names in their original order; the last one wins.
  // Bytes compare unsigned, so UTF-8 names order by code point as Windows orders UTF-16 ones.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  std::vector<std::string> merged;
  merged.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i + 1 < keyed.size() && keyed[i + 1].key == keyed[i].key) continue;
    merged.push_back(*keyed[i].entry);
  }
  return merged;
}

std::u16string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::u16string block;
  for (const std::string& entry : entries) {
    block += Utf8ToUtf16(entry);
    block += u'\0';
  }
  if (block.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace molvera

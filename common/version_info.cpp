#include "common/version_info.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace molvera {
namespace {

// One block of the tree: a WORD length (of the block with its children), a
// WORD value length, a WORD type (1: text, its length counted in UTF-16
// units; 0: binary, in bytes), a NUL-terminated UTF-16 key, then the value
// and the children, each aligned to 4 bytes from the resource's start.
struct Block {
  std::u16string key;
  std::span<const uint8_t> value;
  size_t children_at = 0;
  size_t end = 0;
};

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

uint16_t Word(std::span<const uint8_t> data, size_t at) {
  return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}

// The block at `at`, which must lie within [at, limit); nullopt when it does not.
std::optional<Block> ReadBlock(std::span<const uint8_t> data, size_t at, size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const size_t length = Word(data, at);
  const size_t value_length = Word(data, at + 2);
  const uint16_t type = Word(data, at + 4);
  if (length < 6 || at + length > limit) return std::nullopt;
  Block block;
  block.end = at + length;
  size_t key_at = at + 6;
  for (;; key_at += 2) {
    if (key_at + 2 > block.end) return std::nullopt;
    const char16_t unit = Word(data, key_at);
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  const size_t value_at = std::min(Align4(key_at + 2), block.end);
  // Compilers disagree on whether a text value's length counts its NUL or
  // its bytes: a text is cut at its block's end, a binary value must fit.
  size_t value_size = type == 1 ? value_length * 2 : value_length;
  if (value_size > block.end - value_at) {
    if (type != 1) return std::nullopt;
    value_size = block.end - value_at;
  }
  block.value = data.subspan(value_at, value_size);
  block.children_at = Align4(value_at + value_size);
  return block;
}

// The children of parent; nullopt when one of them is damaged.
std::optional<std::vector<Block>> Children(std::span<const uint8_t> data, const Block& parent) {
  std::vector<Block> children;
  for (size_t at = parent.children_at; at < parent.end;) {
    std::optional<Block> child = ReadBlock(data, at, parent.end);
    if (!child) return std::nullopt;
    at = Align4(child->end);
    children.push_back(std::move(*child));
  }
  return children;
}

// A text value up to its first NUL.
std::u16string Text(std::span<const uint8_t> value) {
  std::u16string text;
  for (size_t at = 0; at + 2 <= value.size(); at += 2) {
    const char16_t unit = Word(value, at);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

Error Damaged() { return Error{"la información de versión está dañada"}; }

}  // namespace

Result<std::string> VersionText(std::span<const uint8_t> resource, std::u16string_view key) {
  std::optional<Block> root = ReadBlock(resource, 0, resource.size());
  if (!root || root->key != u"VS_VERSION_INFO") return Damaged();
  std::optional<std::vector<Block>> sections = Children(resource, *root);
  if (!sections) return Damaged();
  for (const Block& section : *sections) {
    if (section.key != u"StringFileInfo") continue;
    std::optional<std::vector<Block>> tables = Children(resource, section);
    if (!tables) return Damaged();
    for (const Block& table : *tables) {
      std::optional<std::vector<Block>> strings = Children(resource, table);
      if (!strings) return Damaged();
      for (const Block& string : *strings) {
        if (string.key != key) continue;
        const std::u16string text = Text(string.value);
        if (!text.empty()) return Utf16ToUtf8(text);
      }
    }
  }
  return Error{"la información de versión no tiene " + Utf16ToUtf8(key)};
}

}  // namespace molvera

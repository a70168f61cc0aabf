#include "tests/support/version_resource.h"

namespace molvera::testing_support {
namespace {

void PadTo4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

void Put(std::string& out, size_t at, uint32_t value, size_t width) {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void PutUtf16(Bytes& out, std::u16string_view text) {
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

Bytes Block(std::u16string_view key, uint16_t type, const Bytes& value, uint16_t value_length,
            const std::vector<Bytes>& children) {
  Bytes out(6, 0);
  PutUtf16(out, key);
  PutUtf16(out, std::u16string_view(u"\0", 1));
  PadTo4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    PadTo4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  out[0] = static_cast<uint8_t>(out.size() & 0xFF);
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  out[2] = static_cast<uint8_t>(value_length & 0xFF);
  out[3] = static_cast<uint8_t>(value_length >> 8);
  out[4] = static_cast<uint8_t>(type);
  return out;
}

Bytes String(std::u16string_view key, std::u16string_view text, int value_length) {
  Bytes value;
  PutUtf16(value, text);
  value.push_back(0);
  value.push_back(0);
  return Block(key, 1, value,
               static_cast<uint16_t>(value_length >= 0 ? value_length : static_cast<int>(text.size()) + 1));
}

Bytes Fixed() {
  Bytes fixed(52, 0);
  fixed[0] = 0xBD, fixed[1] = 0x04, fixed[2] = 0xEF, fixed[3] = 0xFE;  // VS_FIXEDFILEINFO's signature
  return fixed;
}

Bytes Table(std::vector<Bytes> strings) { return Block(u"580A04B0", 1, {}, 0, strings); }

Bytes VersionInfo(std::vector<Bytes> tables, bool with_var_file_info) {
  std::vector<Bytes> sections = {Block(u"StringFileInfo", 1, {}, 0, tables)};
  if (with_var_file_info) {
    sections.push_back(Block(u"VarFileInfo", 1, {}, 0, {Block(u"Translation", 0, {0x0A, 0x58, 0xB0, 0x04}, 4)}));
  }
  return Block(u"VS_VERSION_INFO", 0, Fixed(), 52, sections);
}

std::string WindowsProgram(const std::optional<Bytes>& version) {
  constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20, kOptionalSize = 240;
  constexpr size_t kSectionTable = kOptional + kOptionalSize, kRaw = 0x200;
  constexpr uint32_t kRva = 0x1000;
  std::string image(kRaw, '\0');
  image[0] = 'M', image[1] = 'Z';
  Put(image, 0x3C, kPe, 4);
  image.replace(kPe, 4, std::string("PE\0\0", 4));
  Put(image, kCoff, 0x8664, 2);
  Put(image, kCoff + 2, 1, 2);  // one section
  Put(image, kCoff + 16, kOptionalSize, 2);
  Put(image, kCoff + 18, 0x22, 2);  // executable, large-address aware
  Put(image, kOptional, 0x20B, 2);
  Put(image, kOptional + 108, 16, 4);  // data directories

  // The tree: type 16 (RT_VERSION) -> name 1 -> language 0x580A -> the data.
  std::string tree;
  auto directory = [&](size_t at, uint32_t id, uint32_t target) {
    Put(tree, at + 14, 1, 2);  // one entry by ID
    Put(tree, at + 16, id, 4);
    Put(tree, at + 20, target, 4);
  };
  if (version) {
    directory(0x00, 16, 0x80000000u | 0x18);
    directory(0x18, 1, 0x80000000u | 0x30);
    directory(0x30, 0x580A, 0x48);
    Put(tree, 0x48, kRva + 0x58, 4);
    Put(tree, 0x4C, static_cast<uint32_t>(version->size()), 4);
    tree.resize(0x58, '\0');
    tree.append(version->begin(), version->end());
    Put(image, kOptional + 112 + 8 * 2, kRva, 4);
    Put(image, kOptional + 112 + 8 * 2 + 4, static_cast<uint32_t>(tree.size()), 4);
  } else {
    tree.assign(16, '\0');
  }
  image.replace(kSectionTable, 5, ".rsrc");
  Put(image, kSectionTable + 8, static_cast<uint32_t>(tree.size()), 4);
  Put(image, kSectionTable + 12, kRva, 4);
  Put(image, kSectionTable + 16, static_cast<uint32_t>(tree.size()), 4);
  Put(image, kSectionTable + 20, kRaw, 4);
  image.resize(kRaw, '\0');
  return image + tree;
}

}  // namespace molvera::testing_support

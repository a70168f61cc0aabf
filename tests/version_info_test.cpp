#include "common/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/version_resource.h"

namespace molvera {
namespace {

using testing_support::Block;
using testing_support::Bytes;
using testing_support::Fixed;
using testing_support::PutUtf16;
using testing_support::String;
using testing_support::Table;
using testing_support::VersionInfo;

Bytes LikeTheInstaller(std::u16string_view product_version) {
  return VersionInfo({Table({String(u"CompanyName", u"KALDEN"), String(u"FileVersion", u"2.4.1"),
                             String(u"ProductName", u"Sistema Molvera"), String(u"ProductVersion", product_version)})});
}

struct Found {
  const char* label;
  Bytes resource;
  std::string version;
};

class ProductVersionFoundTest : public testing::TestWithParam<Found> {};

TEST_P(ProductVersionFoundTest, ReadsTheText) {
  Result<std::string> version = ProductVersionText(GetParam().resource);
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(*version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProductVersionFoundTest,
    testing::Values(
        Found{"AsTheInstallerCarriesIt", LikeTheInstaller(u"2.4.1"), "2.4.1"},
        Found{"LengthWithoutTheNul", VersionInfo({Table({String(u"ProductVersion", u"2.4.1", 5)})}), "2.4.1"},
        // A length counted in bytes reaches past the block: the text stops at its end.
        Found{"LengthInBytes", VersionInfo({Table({String(u"ProductVersion", u"2.4.1", 12)})}), "2.4.1"},
        Found{"InTheSecondTable",
              VersionInfo({Table({String(u"ProductName", u"Sistema Molvera")}),
                           Table({String(u"ProductVersion", u"10.0.65535")})}),
              "10.0.65535"},
        Found{"WithoutVarFileInfo", VersionInfo({Table({String(u"ProductVersion", u"1.0.0")})}, false), "1.0.0"},
        Found{"NotAsciiBecomesUtf8", LikeTheInstaller(u"2.4.1 versión ñ"), "2.4.1 versión ñ"}),
    [](const testing::TestParamInfo<Found>& info) { return std::string(info.param.label); });

struct Refused {
  const char* label;
  Bytes resource;
  std::string error;
};

class ProductVersionRefusedTest : public testing::TestWithParam<Refused> {};

TEST_P(ProductVersionRefusedTest, IsAnError) {
  Result<std::string> version = ProductVersionText(GetParam().resource);
  ASSERT_FALSE(version) << *version;
  EXPECT_EQ(version.error().message, GetParam().error);
}

Bytes WithWord(Bytes bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  return bytes;
}

const std::string kDamaged = "la información de versión está dañada";
const std::string kMissing = "la información de versión no tiene ProductVersion";

INSTANTIATE_TEST_SUITE_P(
    Resources, ProductVersionRefusedTest,
    testing::Values(
        Refused{"Empty", {}, kDamaged},
        Refused{"NotAVersionInfo", Block(u"VS_VERSION_INFX", 0, Fixed(), 52), kDamaged},
        Refused{"NoStringFileInfo", Block(u"VS_VERSION_INFO", 0, Fixed(), 52), kMissing},
        Refused{"NoProductVersion", VersionInfo({Table({String(u"FileVersion", u"2.4.1")})}), kMissing},
        Refused{"EmptyProductVersion", LikeTheInstaller(u""), kMissing},
        // The root claims more bytes than the resource has.
        Refused{"RootLongerThanTheResource", WithWord(LikeTheInstaller(u"2.4.1"), 0, 0xFFFF), kDamaged},
        // The fixed part claims more bytes than its block holds.
        Refused{"BinaryValuePastItsBlock", WithWord(LikeTheInstaller(u"2.4.1"), 2, 0x4000), kDamaged},
        // The first section (StringFileInfo, at 92) claims to reach past the root.
        Refused{"ChildPastItsParent",
                WithWord(LikeTheInstaller(u"2.4.1"), 92, static_cast<uint16_t>(LikeTheInstaller(u"2.4.1").size())),
                kDamaged},
        // A block too short to hold its own header.
        Refused{"BlockShorterThanItsHeader", WithWord(LikeTheInstaller(u"2.4.1"), 92, 4), kDamaged},
        // A key with no NUL before its block ends.
        Refused{"KeyWithoutEnd", Bytes{8, 0, 0, 0, 0, 0, 'V', 0}, kDamaged}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.label); });

TEST(ProductVersionTextTest, TheFirstSectionLiesWhereTheDamageCasesExpectIt) {
  const Bytes resource = LikeTheInstaller(u"2.4.1");
  // 6 + "VS_VERSION_INFO" and its NUL (32) = 38, padded to 40, + 52 fixed bytes = 92.
  ASSERT_GT(resource.size(), 92u + 2 + 30);
  EXPECT_EQ(resource[92 + 6], 'S');
  EXPECT_EQ(resource[92 + 8], 't');
}

// Where the block keyed `key` starts: its key, with the NUL, follows the block's 6-byte header.
size_t BlockWithKey(const Bytes& resource, std::u16string_view key) {
  Bytes needle;
  PutUtf16(needle, key);
  PutUtf16(needle, std::u16string_view(u"\0", 1));
  auto found = std::search(resource.begin(), resource.end(), needle.begin(), needle.end());
  return found == resource.end() ? resource.size() : static_cast<size_t>(found - resource.begin()) - 6;
}

size_t BlockEnd(const Bytes& resource, size_t at) { return at + (resource[at] | resource[at + 1] << 8); }

struct Stretch {
  size_t from, to;  // [from, to)
};

bool InAny(const std::vector<Stretch>& stretches, size_t at) {
  return std::any_of(stretches.begin(), stretches.end(), [at](Stretch s) { return at >= s.from && at < s.to; });
}

// No truncation and no changed byte reads outside the block (the sanitizers
// watch); the intact text is found only where the damage spares it. It spares
// the fixed part's value and every block the reader passes over but for its
// length (the other texts, VarFileInfo): their keys, value lengths, types and
// values decide nothing. It cannot spare the keys the reader looks for, nor
// the text itself. Elsewhere (lengths, the table's key, the headers on the
// way) either outcome can be right, depending on the byte written.
TEST(ProductVersionTextTest, SurvivesEveryTruncationAndByteChange) {
  const Bytes resource = LikeTheInstaller(u"2.4.1");
  for (size_t size = 0; size < resource.size(); ++size) {
    EXPECT_FALSE(ProductVersionText(Bytes(resource.begin(), resource.begin() + size))) << size;
  }

  const Bytes fixed = Fixed();
  const size_t fixed_at = static_cast<size_t>(
      std::search(resource.begin(), resource.end(), fixed.begin(), fixed.begin() + 4) - resource.begin());
  ASSERT_LT(fixed_at + fixed.size(), resource.size());
  std::vector<Stretch> spared = {{fixed_at, fixed_at + fixed.size()}};
  for (std::u16string_view key : {u"CompanyName", u"FileVersion", u"ProductName", u"VarFileInfo"}) {
    const size_t at = BlockWithKey(resource, key);
    ASSERT_LT(at, resource.size());
    spared.push_back({at + 2, BlockEnd(resource, at)});
  }
  std::vector<Stretch> text;
  for (std::u16string_view key : {u"VS_VERSION_INFO", u"StringFileInfo", u"ProductVersion"}) {
    const size_t at = BlockWithKey(resource, key);
    ASSERT_LT(at, resource.size());
    text.push_back({at + 6, at + 6 + 2 * (key.size() + 1)});
  }
  const size_t version_end = BlockEnd(resource, BlockWithKey(resource, u"ProductVersion"));
  text.push_back({version_end - 2 * (std::u16string_view(u"2.4.1").size() + 1), version_end});  // with its NUL

  for (size_t at = 0; at < resource.size(); ++at) {
    for (uint8_t change : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      Bytes damaged = resource;
      damaged[at] = change;
      Result<std::string> version = ProductVersionText(damaged);
      const bool intact = version && *version == "2.4.1";
      if (damaged == resource || InAny(spared, at)) {
        EXPECT_TRUE(intact) << "byte " << at << " set to " << int{change} << " gives "
                            << (version ? *version : version.error().message);
      } else if (InAny(text, at)) {
        EXPECT_FALSE(intact) << "byte " << at << " set to " << int{change};
      }
    }
  }
}

}  // namespace
}  // namespace molvera

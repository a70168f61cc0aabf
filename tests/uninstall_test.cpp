#include "installer/desktop/uninstall.h"

#include <gtest/gtest.h>

#include "common/process_command_line.h"
#include "installer/archive/zip_reader.h"
#include "tests/support/process_command_line_reference.h"

namespace molvera {
namespace {

constexpr char kDest[] = "C:\\Users\\Ana María\\AppData\\Local\\KALDEN\\Molvera";

std::vector<UninstallValue> FivePaths() {
  const std::string dest = kDest;
  return {{"DisplayName", RegType::kString, "Sistema Molvera"},
          {"Publisher", RegType::kString, "KALDEN"},
          {"DisplayIcon", RegType::kString, dest + "\\icono\\molvera.ico"},
          {"UninstallString", RegType::kString, "\"" + dest + "\\Desinstalar.exe\""},
          {"InstallLocation", RegType::kString, dest}};
}

std::vector<UninstallValue> Then(std::vector<UninstallValue> values, std::vector<UninstallValue> more) {
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

const UninstallValue kNoModify{"NoModify", RegType::kDword, "1"};
const UninstallValue kNoRepair{"NoRepair", RegType::kDword, "1"};

struct ValuesCase {
  const char* label;
  ListingFacts facts;
  std::vector<UninstallValue> expected;
};

class UninstallValuesTest : public testing::TestWithParam<ValuesCase> {};

TEST_P(UninstallValuesTest, FivePathValuesFirstThenTheListingOnesInOrder) {
  EXPECT_EQ(uninstallValues(kDest, GetParam().facts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Facts, UninstallValuesTest,
    testing::Values(
        ValuesCase{"AllKnown",
                   {"2.4.1", 123'456'789, "20261217"},
                   Then(FivePaths(), {{"DisplayVersion", RegType::kString, "2.4.1"},
                                      {"EstimatedSize", RegType::kDword, "120564"},
                                      {"InstallDate", RegType::kString, "20261217"},
                                      kNoModify,
                                      kNoRepair})},
        // An image without version information or archive: those values stay unwritten.
        ValuesCase{"NothingKnownButTheDate",
                   {std::nullopt, std::nullopt, "20260101"},
                   Then(FivePaths(), {{"InstallDate", RegType::kString, "20260101"}, kNoModify, kNoRepair})},
        ValuesCase{"EmptyVersionTextIsNoVersion",
                   {"", 0, ""},
                   Then(FivePaths(), {{"EstimatedSize", RegType::kDword, "0"}, kNoModify, kNoRepair})},
        ValuesCase{"LargestArchiveShowsTheLargestDword",
                   {"65535.65535.65535", UINT64_MAX, "99991231"},
                   Then(FivePaths(), {{"DisplayVersion", RegType::kString, "65535.65535.65535"},
                                      {"EstimatedSize", RegType::kDword, "4294967295"},
                                      {"InstallDate", RegType::kString, "99991231"},
                                      kNoModify,
                                      kNoRepair})}),
    [](const testing::TestParamInfo<ValuesCase>& info) { return std::string(info.param.label); });

TEST(EstimatedSizeTest, KibRoundedUpAndHeldToTheLargestDword) {
  const struct {
    uint64_t bytes;
    uint32_t kib;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1023, 1},
      {1024, 1},
      {1025, 2},
      {41'130'470, 40'167},               // 40166.47 KiB
      {123'400'000, 120'508},             // 120507.8 KiB
      {0xFFFF'FFFFull * 1024, 0xFFFF'FFFFu},      // 4 TiB less 1 KiB: the largest that fits
      {0xFFFF'FFFFull * 1024 + 1, 0xFFFF'FFFFu},  // would round up to 2^32 KiB
      {uint64_t{1} << 42, 0xFFFF'FFFFu},          // 4 TiB
      {UINT64_MAX, 0xFFFF'FFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(estimatedSizeKiB(c.bytes), c.kib) << c.bytes;
}

TEST(InstallDateTest, EightDigitsWithLeadingZeros) {
  EXPECT_EQ(installDate(2026, 12, 17), "20261217");
  EXPECT_EQ(installDate(2027, 1, 5), "20270105");
  EXPECT_EQ(installDate(999, 9, 9), "09990909");
}

TEST(UnpackedFileSizeTest, FilesAddUpFoldersCountNothingAndTheSumStaysAtTheTop) {
  auto entry = [](uint64_t size, bool folder = false) {
    ZipEntry e;
    e.uncompressed_size = size;
    e.is_directory = folder;
    return e;
  };
  EXPECT_EQ(UnpackedFileSize({}), 0u);
  const std::vector<ZipEntry> tree = {entry(87'077'704), entry(0, true), entry(1), entry(4096, true), entry(3000)};
  EXPECT_EQ(UnpackedFileSize(tree), 87'080'705u);
  const std::vector<ZipEntry> huge = {entry(UINT64_MAX - 5), entry(5), entry(1), entry(UINT64_MAX)};
  EXPECT_EQ(UnpackedFileSize(huge), UINT64_MAX);
}

TEST(UninstallCommandsTest, OneHiddenRegAddPerValueWithItsTypeWhoseQuotesSurviveTheCommandLine) {
  const ListingFacts facts{"2.4.1", 5000, "20261217"};
  std::vector<Command> commands = uninstallCommands(kDest, facts);
  std::vector<UninstallValue> values = uninstallValues(kDest, facts);
  ASSERT_EQ(commands.size(), 10u);
  ASSERT_EQ(commands.size(), values.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    EXPECT_EQ(command.program, "reg.exe");
    std::vector<std::string> expected = {
        "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera",
        "/v",  values[i].name,
        "/t",  values[i].type == RegType::kDword ? "REG_DWORD" : "REG_SZ",
        "/d",  values[i].data,
        "/f"};
    EXPECT_EQ(command.arguments, expected);
    ASSERT_TRUE(command.startup.has_value());
    EXPECT_TRUE(command.startup->hide_window);
    EXPECT_EQ(command.startup->creation_flags, 0x08000000u);
    EXPECT_TRUE(command.extra_environment.empty());
    EXPECT_EQ(command.time_limit, std::chrono::milliseconds(10000));
    std::string line = BuildCommandLine("C:\\windows\\system32\\reg.exe", command.arguments);
    EXPECT_EQ(testing_support::SplitArguments(line.substr(line.find("\" ") + 2)), expected);
  }
  EXPECT_EQ(commands[6].arguments[5], "REG_DWORD");  // EstimatedSize
  EXPECT_EQ(commands[6].arguments[7], "5");
}

}  // namespace
}  // namespace molvera

#include "common/folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace molvera {
namespace {

using molvera::testing_support::ScopedEnv;
using Value = std::optional<std::string>;

// HomeDir reads USERPROFILE on Windows and HOME elsewhere.
#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

struct FolderCase {
  const char* label;
  Value data_dir_override;
  Value local_app_data;
  Value home;
  std::string expected_data_dir;
  std::string expected_install_dir;
};

class FoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FoldersTest, FollowsTheFallbacks) {
  const FolderCase& c = GetParam();
  ScopedEnv data("KALDEN_DATA_DIR", c.data_dir_override);
  ScopedEnv local("LOCALAPPDATA", c.local_app_data);
  ScopedEnv home(kHomeVariable, c.home);
  EXPECT_EQ(DataDir(), c.expected_data_dir);
  EXPECT_EQ(DefaultInstallDir(), c.expected_install_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FoldersTest,
    ::testing::Values(
        FolderCase{"LocalAppDataWithTrailingSeparator", std::nullopt, "C:\\Users\\ana\\AppData\\Local\\", std::nullopt,
                   "C:\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera-Datos",
                   "C:\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera"},
        FolderCase{"EmptyOverrideIsUnset", "", "C:\\L", std::nullopt, "C:\\L\\KALDEN\\Molvera-Datos",
                   "C:\\L\\KALDEN\\Molvera"},
        // The override moves only the data folder, and is taken as it is: not cleaned.
        FolderCase{"OverrideMovesOnlyData", "D:\\datos\\\\x\\", "C:\\L", std::nullopt, "D:\\datos\\\\x\\",
                   "C:\\L\\KALDEN\\Molvera"},
        FolderCase{"HomeFallback", std::nullopt, std::nullopt, "C:\\Users\\ana",
                   "C:\\Users\\ana\\.local\\share\\kalden-molvera-datos",
                   "C:\\Users\\ana\\.local\\share\\kalden-molvera"},
        FolderCase{"EmptyLocalAppDataFallsBack", std::nullopt, "", "C:\\Users\\ana",
                   "C:\\Users\\ana\\.local\\share\\kalden-molvera-datos",
                   "C:\\Users\\ana\\.local\\share\\kalden-molvera"},
        FolderCase{"NoHomeGivesRelative", std::nullopt, std::nullopt, std::nullopt,
                   ".local\\share\\kalden-molvera-datos", ".local\\share\\kalden-molvera"},
        FolderCase{"NonAsciiProfile", std::nullopt, "C:\\Users\\Begoña\\AppData\\Local", std::nullopt,
                   "C:\\Users\\Begoña\\AppData\\Local\\KALDEN\\Molvera-Datos",
                   "C:\\Users\\Begoña\\AppData\\Local\\KALDEN\\Molvera"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

TEST(LauncherExeTest, JoinsTheLauncherName) {
  EXPECT_EQ(LauncherExe("C:\\L\\KALDEN\\Molvera"), "C:\\L\\KALDEN\\Molvera\\Molvera.exe");
  EXPECT_EQ(LauncherExe("C:\\L\\KALDEN\\Molvera\\"), "C:\\L\\KALDEN\\Molvera\\Molvera.exe");
}

}  // namespace
}  // namespace molvera

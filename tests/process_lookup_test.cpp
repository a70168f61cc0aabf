#include "common/process_lookup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "common/path.h"

namespace molvera {
namespace {

using Strings = std::vector<std::string>;

struct FoldersCase {
  const char* path;
  Strings expected;
};

class PathFoldersTest : public testing::TestWithParam<FoldersCase> {};

TEST_P(PathFoldersTest, Splits) { EXPECT_EQ(PathFolders(GetParam().path), GetParam().expected) << GetParam().path; }

INSTANTIATE_TEST_SUITE_P(Table, PathFoldersTest,
                         testing::Values(FoldersCase{"", {}}, FoldersCase{"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
                                         FoldersCase{";;C:\\a;;", {"C:\\a"}},
                                         FoldersCase{".;bin;..\\x;C:rel;\\rooted;C:\\ok", {"C:\\ok"}},
                                         FoldersCase{"\"C:\\with;semicolon\";C:\\b", {"C:\\with;semicolon", "C:\\b"}},
                                         FoldersCase{"\"C:\\Program Files\\x\"", {"C:\\Program Files\\x"}},
                                         FoldersCase{"\"\";C:\\a", {"C:\\a"}},
                                         FoldersCase{"C:\\a\\;\\\\srv\\tools", {"C:\\a\\", "\\\\srv\\tools"}}));

TEST(ProgramFileNamesTest, ExtensionsAreAddedOnlyToNamesWithoutOne) {
  EXPECT_EQ(ProgramFileNames("powershell.exe"), Strings{"powershell.exe"});
  EXPECT_EQ(ProgramFileNames("script.cmd"), Strings{"script.cmd"});
  EXPECT_EQ(ProgramFileNames("reg"), (Strings{"reg.COM", "reg.EXE", "reg.BAT", "reg.CMD"}));
  EXPECT_EQ(ProgramFileNames(".hidden"), (Strings{".hidden.COM", ".hidden.EXE", ".hidden.BAT", ".hidden.CMD"}));
}

class FindProgramTest : public testing::Test {
 protected:
  Result<std::string> Find(std::string_view program, std::string_view path, const Strings& refused = {}) {
    asked_.clear();
    return FindProgram(program, path, refused, [this](const std::string& candidate) {
      asked_.push_back(candidate);
      return files_.count(candidate) > 0;
    });
  }

  std::set<std::string> files_;
  Strings asked_;
};

TEST_F(FindProgramTest, FirstFolderOfPathThatHasTheFileWins) {
  files_ = {"C:\\b\\reg.exe", "C:\\c\\reg.exe"};
  Result<std::string> found = Find("reg.exe", "C:\\a;C:\\b;C:\\c");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "C:\\b\\reg.exe");
  EXPECT_EQ(asked_, (Strings{"C:\\a\\reg.exe", "C:\\b\\reg.exe"}));
}

TEST_F(FindProgramTest, ExtensionsAreTriedInOrderInsideEachFolder) {
  files_ = {"C:\\a\\tool.BAT", "C:\\a\\tool.EXE", "C:\\b\\tool.COM"};
  Result<std::string> found = Find("tool", "C:\\a;C:\\b");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "C:\\a\\tool.EXE");
}

TEST_F(FindProgramTest, TheCurrentFolderAndRelativeEntriesAreNeverAsked) {
  files_ = {"reg.exe", ".\\reg.exe", "bin\\reg.exe"};
  Result<std::string> found = Find("reg.exe", ".;bin;;");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(found.error().message, "no se encontró reg.exe en ninguna carpeta del PATH");
}

TEST_F(FindProgramTest, RefusedFoldersArePassedOverEvenWhenPathNamesThem) {
  // The installer runs from Downloads, where a page may have dropped a reg.exe.
  files_ = {"C:\\Users\\ana\\Downloads\\reg.exe", "C:\\Windows\\system32\\reg.exe"};
  Result<std::string> found =
      Find("reg.exe", "c:\\users\\ANA\\downloads\\;C:\\Windows\\system32", {"C:\\Users\\ana\\Downloads"});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "C:\\Windows\\system32\\reg.exe");
  EXPECT_EQ(asked_, (Strings{"C:\\Windows\\system32\\reg.exe"}));
}

// What LocateProgram refuses, for the folders a user may start the installer
// from, and which folder of a PATH that lists them all then gives reg.exe.
struct RefusalCase {
  const char* label;
  std::string own_folder;
  std::string current_folder;
  Strings refused;
  std::string found;  // "" when no folder of PATH is left to give it
};

constexpr char kSystem[] = "C:\\Windows\\system32";
constexpr char kWindows[] = "C:\\Windows";

class RefusedFoldersTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedFoldersTest, SystemFoldersAreNeverRefused) {
  const RefusalCase& test = GetParam();
  Strings refused = RefusedFolders({test.own_folder, test.current_folder}, {kSystem, kWindows});
  EXPECT_EQ(refused, test.refused) << test.label;

  // Every folder involved is on PATH and holds a reg.exe.
  const std::string path = test.current_folder + ";" + test.own_folder + ";" + kSystem + ";" + kWindows;
  std::set<std::string> files;
  for (const std::string& folder : PathFolders(path)) files.insert(JoinPath({folder, "reg.exe"}));
  Result<std::string> found =
      FindProgram("reg.exe", path, refused, [&](const std::string& file) { return files.count(file) > 0; });
  if (test.found.empty()) {
    EXPECT_FALSE(found.ok()) << test.label << ": " << *found;
  } else {
    ASSERT_TRUE(found.ok()) << test.label << ": " << found.error().message;
    EXPECT_EQ(*found, test.found) << test.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFoldersTest,
    testing::Values(
        RefusalCase{"started from Downloads", "C:\\Users\\ana\\Downloads", "C:\\Users\\ana\\Downloads",
                    {"C:\\Users\\ana\\Downloads", "C:\\Users\\ana\\Downloads"}, "C:\\Windows\\system32\\reg.exe"},
        // "Run as administrator": the current folder is System32.
        RefusalCase{"run as administrator", "C:\\Users\\ana\\Downloads", "C:\\WINDOWS\\System32\\",
                    {"C:\\Users\\ana\\Downloads"}, "C:\\WINDOWS\\System32\\reg.exe"},
        RefusalCase{"current folder is the Windows folder", "C:\\Users\\ana\\Downloads", "c:/windows",
                    {"C:\\Users\\ana\\Downloads"}, "c:\\windows\\reg.exe"},
        RefusalCase{"installer inside the system folder", "C:\\Windows\\System32", "C:\\Windows\\System32",
                    {}, "C:\\Windows\\System32\\reg.exe"},
        RefusalCase{"started from a desktop folder", "C:\\Users\\ana\\Desktop", "C:\\Users\\ana\\Documents",
                    {"C:\\Users\\ana\\Desktop", "C:\\Users\\ana\\Documents"},
                    "C:\\Windows\\system32\\reg.exe"},
        // Lookalikes of the system folders are still refused.
        RefusalCase{"a folder below System32", "C:\\Users\\ana\\Downloads", "C:\\Windows\\System32\\Tasks",
                    {"C:\\Users\\ana\\Downloads", "C:\\Windows\\System32\\Tasks"},
                    "C:\\Windows\\system32\\reg.exe"},
        RefusalCase{"System32 on another drive", "D:\\Windows\\System32", "C:\\Windows\\System32.old",
                    {"D:\\Windows\\System32", "C:\\Windows\\System32.old"}, "C:\\Windows\\system32\\reg.exe"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      std::string name;
      for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(RefusedFoldersWithoutSystemFoldersTest, EveryUntrustedFolderIsRefused) {
  EXPECT_EQ(RefusedFolders({"C:\\Windows\\System32", "C:\\x"}, {}), (Strings{"C:\\Windows\\System32", "C:\\x"}));
  EXPECT_TRUE(RefusedFolders({}, {kSystem, kWindows}).empty());
}

TEST_F(FindProgramTest, APathIsUsedAsGivenWithoutSearching) {
  Result<std::string> found = Find("C:\\inst\\Molvera.exe", "C:\\a");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "C:\\inst\\Molvera.exe");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(FindProgramTest, QuotedFolderAndTrailingSeparatorGiveACleanPath) {
  files_ = {"C:\\Program Files\\PowerShell\\powershell.exe"};
  Result<std::string> found = Find("powershell.exe", "\"C:\\Program Files\\PowerShell\\\"");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "C:\\Program Files\\PowerShell\\powershell.exe");
}

TEST_F(FindProgramTest, AnEmptyNameIsAnError) { EXPECT_FALSE(Find("", "C:\\a").ok()); }

}  // namespace
}  // namespace molvera

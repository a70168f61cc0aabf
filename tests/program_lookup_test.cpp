#include "common/program_lookup.h"

#include <gtest/gtest.h>

#include <set>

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

#include "common/path.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

struct CleanCase {
  const char* input;
  const char* expected;
};

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, Cleans) { EXPECT_EQ(CleanPath(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, CleanPathTest,
                         testing::Values(CleanCase{"", "."}, CleanCase{".", "."}, CleanCase{"a/b", "a\\b"},
                                         CleanCase{"a//b\\\\c", "a\\b\\c"}, CleanCase{"a\\b\\", "a\\b"},
                                         CleanCase{"a\\.\\b", "a\\b"}, CleanCase{"a\\b\\..\\c", "a\\c"},
                                         CleanCase{"a\\..", "."}, CleanCase{"..\\a", "..\\a"},
                                         CleanCase{"a\\..\\..\\b", "..\\b"}, CleanCase{"C:\\", "C:\\"},
                                         CleanCase{"C:\\..\\x", "C:\\x"}, CleanCase{"C:/a/./b/", "C:\\a\\b"},
                                         CleanCase{"C:\\a\\..", "C:\\"}, CleanCase{"\\a\\..\\..", "\\"},
                                         CleanCase{"\\\\srv\\share\\a\\..\\..", "\\\\srv\\share\\"},
                                         CleanCase{"C:\\Users\\Begoña\\", "C:\\Users\\Begoña"}));

struct JoinCase {
  std::vector<std::string> parts;
  std::string expected;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) { EXPECT_EQ(JoinPathParts(GetParam().parts), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, JoinPathTest,
    testing::Values(JoinCase{{"C:\\a", "\\b"}, "C:\\a\\b"}, JoinCase{{"C:\\a", "", "b"}, "C:\\a\\b"},
                    JoinCase{{"", ""}, ""}, JoinCase{{"", ".local", "share"}, ".local\\share"},
                    JoinCase{{"C:\\Users\\ana\\AppData\\Local\\", "KALDEN", "Molvera"},
                             "C:\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera"},
                    JoinCase{{"C:\\dest", "../x.txt"}, "C:\\x.txt"},
                    JoinCase{{"C:\\dest", "a/../../x.txt"}, "C:\\x.txt"}, JoinCase{{"C:\\dest", "./"}, "C:\\dest"},
                    JoinCase{{"C:\\dest", "/x.txt"}, "C:\\dest\\x.txt"},
                    JoinCase{{"C:\\dest", "icono", "molvera.ico"}, "C:\\dest\\icono\\molvera.ico"}));

// What each predicate says of one spelling: absolute, drive-rooted, UNC.
struct KindCase {
  const char* path;
  bool absolute;
  bool drive_absolute;
  bool unc;
};

class PathKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(PathKindTest, Classifies) {
  const KindCase& c = GetParam();
  EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  EXPECT_EQ(IsDriveAbsolutePath(c.path), c.drive_absolute) << c.path;
  EXPECT_EQ(IsUncPath(c.path), c.unc) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathKindTest,
    testing::Values(KindCase{"C:\\", true, true, false}, KindCase{"c:\\w", true, true, false},
                    KindCase{"C:/w", true, true, false}, KindCase{"\\\\srv\\share", true, false, true},
                    KindCase{"//srv/share", true, false, true}, KindCase{"\\\\?\\C:\\w", true, false, false},
                    KindCase{"\\\\.\\pipe\\x", true, false, false}, KindCase{"", false, false, false},
                    KindCase{".", false, false, false}, KindCase{"..\\bin", false, false, false},
                    KindCase{"bin", false, false, false}, KindCase{"C:", false, false, false},
                    KindCase{"C:bin", false, false, false}, KindCase{"1:\\bin", false, false, false},
                    KindCase{"\\bin", false, false, false}, KindCase{"/bin", false, false, false},
                    KindCase{"\\\\", false, false, false}, KindCase{"\\\\\\x", false, false, false}));

TEST(ParentPathTest, FolderOfAFile) {
  EXPECT_EQ(ParentPath("C:\\dest\\a\\b.txt"), "C:\\dest\\a");
  EXPECT_EQ(ParentPath("C:\\b.txt"), "C:\\");
  EXPECT_EQ(ParentPath("b.txt"), ".");
}

}  // namespace
}  // namespace molvera

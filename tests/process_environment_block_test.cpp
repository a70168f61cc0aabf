#include "common/process_environment_block.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

using Entries = std::vector<std::string>;

TEST(EnvironmentNameTest, NamesEndAtTheFirstEqualsAfterTheFirstCharacter) {
  EXPECT_EQ(EnvironmentName("PATH=C:\\a;C:\\b"), "PATH");
  EXPECT_EQ(EnvironmentName("A==b"), "A");
  EXPECT_EQ(EnvironmentName("=C:=C:\\x"), "=C:");
  EXPECT_EQ(EnvironmentName("X="), "X");
  EXPECT_EQ(EnvironmentName("NOEQUALS"), "NOEQUALS");
}

struct MergeCase {
  const char* what;
  Entries base;
  Entries extra;
  Entries expected;
};

class MergeEnvironmentTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeEnvironmentTest, Merges) {
  EXPECT_EQ(MergeEnvironment(GetParam().base, GetParam().extra), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeEnvironmentTest,
    testing::Values(
        MergeCase{"extra entries are added",
                  {"PATH=C:\\w"},
                  {"MV_DEST=C:\\d", "MV_NAME=Sistema Molvera"},
                  {"MV_DEST=C:\\d", "MV_NAME=Sistema Molvera", "PATH=C:\\w"}},
        MergeCase{"an inherited name in another case loses",
                  {"Mv_Dest=C:\\otro", "mv_name=Otro"},
                  {"MV_DEST=C:\\d", "MV_NAME=Sistema Molvera"},
                  {"MV_DEST=C:\\d", "MV_NAME=Sistema Molvera"}},
        MergeCase{"the later of two extra entries wins", {}, {"A=1", "a=2"}, {"a=2"}},
        MergeCase{"duplicates inside the base keep the later", {"X=1", "Y=2", "x=3"}, {}, {"x=3", "Y=2"}},
        MergeCase{"drive folders are kept and come first",
                  {"windir=C:\\windows", "=C:=C:\\x", "=D:=D:\\"},
                  {"=C:=C:\\y"},
                  {"=C:=C:\\y", "=D:=D:\\", "windir=C:\\windows"}},
        MergeCase{"empty values are kept", {"EMPTY="}, {}, {"EMPTY="}},
        MergeCase{"values may hold '='", {"OPTS=a=b"}, {}, {"OPTS=a=b"}},
        MergeCase{
            "unwritable entries are left out", {"NOEQUALS", "=", "", std::string("NUL=a\0b", 7)}, {"OK=1"}, {"OK=1"}},
        MergeCase{"names sort upper-cased, ordinal", {"b=1", "_x=2", "A=3", "Z=4"}, {}, {"A=3", "b=1", "Z=4", "_x=2"}},
        MergeCase{"case folding is ASCII only", {"ÑANDÚ=1"}, {"ñandú=2"}, {"ÑANDÚ=1", "ñandú=2"}}));

TEST(EnvironmentBlockTest, EveryEntryEndsInNulAndOneMoreEndsTheBlock) {
  EXPECT_EQ(EnvironmentBlock({"A=1", "MV_DEST=C:\\Año"}), std::u16string(u"A=1\0MV_DEST=C:\\Año\0\0", 20));
  EXPECT_EQ(EnvironmentBlock({}), std::u16string(2, u'\0'));
}

}  // namespace
}  // namespace molvera

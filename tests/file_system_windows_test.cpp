#include "common/file_system_windows.h"

#include <gtest/gtest.h>

namespace molvera::fs {
namespace {

struct SystemPathCase {
  const char* path;
  const wchar_t* expected;
};

class SystemPathTest : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPathTest, LongFormForAbsolutePaths) { EXPECT_EQ(SystemPath(GetParam().path), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, SystemPathTest,
    ::testing::Values(SystemPathCase{"C:\\Users\\ana\\x.txt", L"\\\\?\\C:\\Users\\ana\\x.txt"},
                      SystemPathCase{"c:/Users/./ana/../Begoña/", L"\\\\?\\c:\\Users\\Begoña"},
                      SystemPathCase{"C:\\", L"\\\\?\\C:\\"},
                      SystemPathCase{"\\\\srv\\share\\KALDEN\\..\\Molvera", L"\\\\?\\UNC\\srv\\share\\Molvera"},
                      SystemPathCase{"//srv/share/a", L"\\\\?\\UNC\\srv\\share\\a"},
                      SystemPathCase{"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
                      SystemPathCase{"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
                      SystemPathCase{"\\\\\\x", L"\\\\\\x"},  // no server name: not UNC
                      SystemPathCase{".local\\share\\x", L".local\\share\\x"},
                      SystemPathCase{"C:relativo", L"C:relativo"}));

}  // namespace
}  // namespace molvera::fs

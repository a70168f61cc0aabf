// The two routes' real calls, with the installer's own token standing in
// for the shell's (Wine has no shell window; its CreateProcessWithTokenW
// starts the process and ignores the token): each gives a process handle
// whose end and status can be waited for, and a start that cannot be made
// gives the system's code, which tells whether the other route could do
// better.
#include "installer/desktop/start_as_desktop_user_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "installer/desktop/hand_over_windows.h"

namespace molvera {
namespace {

std::string BuiltProgram(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

class StartAsDesktopUserTest : public testing::Test {
 protected:
  void SetUp() override { TakeOwnTokenAsDesktopUserForTesting(true); }
  void TearDown() override { TakeOwnTokenAsDesktopUserForTesting(false); }
};

TEST_F(StartAsDesktopUserTest, EachRouteGivesTheProcessToWaitFor) {
  const std::string child = BuiltProgram(MOLVERA_TEST_CHILD);
  for (const DesktopRoute route : {DesktopRoute::kWithToken, DesktopRoute::kUnderShell}) {
    const char* name = route == DesktopRoute::kWithToken ? "with token" : "under shell";
    const DesktopStart start = StartAsDesktopUser(route, child, FolderOf(child), true);
    ASSERT_TRUE(start.process.valid()) << name << ": error " << start.error;
    ASSERT_EQ(WaitForSingleObject(start.process.get(), 30000), WAIT_OBJECT_0) << name;
    DWORD status = 0xFFFFFFFF;
    ASSERT_TRUE(GetExitCodeProcess(start.process.get(), &status)) << name;
    EXPECT_EQ(status, 0u) << name;
  }
}

TEST_F(StartAsDesktopUserTest, AStartThatCannotBeMadeTellsWhyAndWhetherTheOtherRouteCouldDoBetter) {
  const std::string child = BuiltProgram(MOLVERA_TEST_CHILD);
  struct Case {
    const char* name;
    std::string program;
    std::string folder;
  };
  for (const DesktopRoute route : {DesktopRoute::kWithToken, DesktopRoute::kUnderShell}) {
    for (const Case& c : {Case{"no such image", FolderOf(child) + "\\no_existe.exe", FolderOf(child)},
                          Case{"no such folder", child, FolderOf(child) + "\\no existe"}}) {
      const DesktopStart start = StartAsDesktopUser(route, c.program, c.folder, true);
      EXPECT_FALSE(start.process.valid()) << c.name;
      EXPECT_NE(start.error, static_cast<DWORD>(ERROR_SUCCESS)) << c.name;
      EXPECT_TRUE(OutOfDesktopUsersReach(start.error)) << c.name << ": error " << start.error;
    }
  }
}

// Outside the test build the installer's own token is never taken: under
// Wine, with no shell window, there is nobody to start a program as.
TEST(StartAsDesktopUserWithoutShell, NoShellWindowNoStart) {
  const std::string child = BuiltProgram(MOLVERA_TEST_CHILD);
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell runs here";
  EXPECT_FALSE(ElevatedAboveDesktopShell());
  const DesktopStart start = StartAsDesktopUser(DesktopRoute::kWithToken, child, FolderOf(child), true);
  EXPECT_FALSE(start.process.valid());
  EXPECT_EQ(start.error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_FALSE(OutOfDesktopUsersReach(start.error));
}

}  // namespace
}  // namespace molvera

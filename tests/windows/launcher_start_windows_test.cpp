// Which way the launcher is started: as the desktop shell's user only by an
// installer elevated above that shell on the desktop's own account, and as a
// detached child otherwise or when neither route starts it. The routes are
// stand-ins here; the real ones are tried in
// tests/windows/start_as_desktop_user_windows_test.cpp and tests/real_windows/,
// and an ordinary run's detached start in tests/e2e/.
#include "installer/desktop/launcher_start_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace molvera {
namespace {

struct Given {
  bool elevated_above_desktop = false;
  bool own_desktop = false;
  bool shell_takes_it = false;
  bool detached_starts = true;
  std::vector<std::string> tried;
};
Given* given = nullptr;

const LauncherRoutes kGivenRoutes{
    [] { return given->elevated_above_desktop; },
    [] { return given->own_desktop; },
    [](const std::string& program, const std::string& folder) -> Status {
      given->tried.push_back("shell " + program + " in " + folder);
      return given->shell_takes_it ? Ok() : Fail("no shell");
    },
    [](const std::string& program, const std::string& folder) -> Status {
      given->tried.push_back("detached " + program + " in " + folder);
      return given->detached_starts ? Ok() : Fail("no start");
    },
};

class LauncherStart : public testing::Test {
 protected:
  void SetUp() override {
    given = &facts_;
    SetLauncherRoutesForTesting(&kGivenRoutes);
  }
  void TearDown() override {
    SetLauncherRoutesForTesting(nullptr);
    given = nullptr;
  }
  Given facts_;
};

TEST_F(LauncherStart, TheShellOnlyForAnInstallerElevatedAboveTheDesktopOfItsOwnAccount) {
  const std::string shell = "shell C:\\P\\Molvera.exe in C:\\P";
  const std::string detached = "detached C:\\P\\Molvera.exe in C:\\P";
  struct Case {
    const char* name;
    bool elevated_above_desktop, own_desktop, shell_takes_it, detached_starts;
    std::vector<std::string> tried;
    bool ok;
  };
  for (const Case& c : {
           Case{"an ordinary run (or elevated with a shell as elevated: UAC off, Wine)", false, true, true, true,
                {detached}, true},
           Case{"elevated above its own desktop", true, true, true, true, {shell}, true},
           Case{"elevated, the shell does not take it", true, true, false, true, {shell, detached}, true},
           Case{"elevated as another account than the desktop's", true, false, true, true, {detached}, true},
           Case{"not elevated, another account's desktop", false, false, true, true, {detached}, true},
           Case{"elevated, neither starts it", true, true, false, false, {shell, detached}, false},
       }) {
    facts_ = Given{c.elevated_above_desktop, c.own_desktop, c.shell_takes_it, c.detached_starts, {}};
    EXPECT_EQ(StartLauncher("C:\\P\\Molvera.exe", "C:\\P").ok(), c.ok) << c.name;
    EXPECT_EQ(facts_.tried, c.tried) << c.name;
  }
}

}  // namespace
}  // namespace molvera

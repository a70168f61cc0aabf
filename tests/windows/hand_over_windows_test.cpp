// Which way an installer goes before its first question: it hands itself to
// its own desktop's user only when it runs elevated above that desktop on the
// desktop's own account, never when a handing installer started it, and it
// goes on itself when the shell does not take the start. The facts and the
// start are stand-ins here; the shell's own start is tried in
// tests/real_windows/ (under Wine too, where it fails at once).
#include "installer/desktop/hand_over_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace molvera {
namespace {

struct Given {
  bool handed_over = false;
  bool elevated_above_desktop = false;
  bool own_desktop = false;
  bool shell_takes_it = false;
  std::vector<std::string> asked;
};
Given* given = nullptr;

const HandOverRoutes kGivenRoutes{
    [] {
      given->asked.push_back("handed over?");
      return given->handed_over;
    },
    [] {
      given->asked.push_back("elevated?");
      return given->elevated_above_desktop;
    },
    [] {
      given->asked.push_back("own desktop?");
      return given->own_desktop;
    },
    []() -> Status {
      given->asked.push_back("start again");
      return given->shell_takes_it ? Ok() : Fail("no shell");
    },
    [] { given->asked.push_back("profile's folders"); },
};

class HandOver : public testing::Test {
 protected:
  void SetUp() override {
    given = &facts_;
    SetHandOverRoutesForTesting(&kGivenRoutes);
  }
  void TearDown() override {
    SetHandOverRoutesForTesting(nullptr);
    given = nullptr;
  }
  Given facts_;
};

TEST_F(HandOver, OnlyAnInstallerElevatedAboveItsOwnDesktopHandsItselfOver) {
  const std::vector<std::string> handed = {"handed over?", "elevated?", "own desktop?", "start again"};
  const std::vector<std::string> goes_on = {"handed over?", "elevated?", "own desktop?", "start again",
                                            "profile's folders"};
  struct Case {
    const char* name;
    Given facts;
    bool handed;
    std::vector<std::string> asked;
  };
  for (const Case& c : {
           Case{"an ordinary run (or UAC off, or Wine)", {false, false, true, true}, false,
                {"handed over?", "elevated?"}},
           Case{"elevated above its own desktop", {false, true, true, true}, true, handed},
           Case{"elevated, the shell does not take it: goes on itself, with the profile's folders",
                {false, true, true, false}, false, goes_on},
           Case{"elevated as another account: keeps its question and its environment", {false, true, false, true},
                false, {"handed over?", "elevated?", "own desktop?"}},
           Case{"started by a handing installer, elevated again: goes on, with the profile's folders",
                {true, true, true, true}, false, {"handed over?", "elevated?", "own desktop?", "profile's folders"}},
           Case{"started by a handing installer, as it should be", {true, false, true, true}, false,
                {"handed over?", "elevated?"}},
       }) {
    facts_ = c.facts;
    EXPECT_EQ(HandedToDesktopUser(), c.handed) << c.name;
    EXPECT_EQ(facts_.asked, c.asked) << c.name;
  }
}

// The folders of an elevated installer of the desktop's own user come from
// the profile the system keeps, not from the user's environment.
TEST(HandOverFolders, TheProfilesOwnLocalFolderAndNoDataFolderOverride) {
  wchar_t saved_local[32768], saved_data[32768];
  const DWORD local_length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved_local, 32768);
  const DWORD data_length = GetEnvironmentVariableW(L"KALDEN_DATA_DIR", saved_data, 32768);
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Windows\\System32");
  SetEnvironmentVariableW(L"KALDEN_DATA_DIR", L"C:\\Windows");
  UseTheProfilesOwnFolders();
  wchar_t local[32768], profile[32768];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, 32768), 0u);
  ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, 32768), 0u);
  EXPECT_EQ(std::wstring(local), std::wstring(profile) + L"\\AppData\\Local");
  EXPECT_EQ(GetEnvironmentVariableW(L"KALDEN_DATA_DIR", nullptr, 0), 0u);
  SetEnvironmentVariableW(L"LOCALAPPDATA", local_length ? saved_local : nullptr);
  SetEnvironmentVariableW(L"KALDEN_DATA_DIR", data_length ? saved_data : nullptr);
}

// The marker tells the new installer it was handed over, and the handing
// one that the new one came up; without a marker there is nobody to tell.
TEST(HandOverMarkerTest, TheNewInstallerFindsTheMarkerAndTellsTheHandingOne) {
  EXPECT_FALSE(TellHandingInstaller());
  {
    const HandOverMarker marker;
    ASSERT_TRUE(marker.up());
    EXPECT_FALSE(marker.WaitUntilTold(0));
    EXPECT_TRUE(TellHandingInstaller());
    EXPECT_TRUE(marker.WaitUntilTold(0));
  }
  EXPECT_FALSE(TellHandingInstaller());
}

// Whether the shell takes the start or not, the start is back within the
// shell's answer and the wait, and leaves no marker behind.
TEST(HandOverMarkerTest, TheStartIsBoundedAndTakesTheMarkerDown) {
  const DWORD before = GetTickCount();
  std::string child = MOLVERA_TEST_CHILD;  // ends at once when the shell starts it
  if (!child.empty() && child[0] == '/') child = "Z:" + child;
  std::replace(child.begin(), child.end(), '/', '\\');
  Status started = StartAgainAsDesktopUser(child, 200);
  const DWORD took = GetTickCount() - before;
  std::printf("[ shell    ] %s in %lu ms\n", started.ok() ? "taken" : started.message().c_str(),
              static_cast<unsigned long>(took));
  EXPECT_LT(took, 10000u + 200u + 1000u);
  EXPECT_FALSE(TellHandingInstaller());
}

}  // namespace
}  // namespace molvera

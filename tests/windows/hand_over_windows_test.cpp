// Which way an installer goes before its first question, and the status it
// ends with: it hands itself to its own desktop's user only when it runs
// elevated above that desktop on the desktop's own account, tries the token
// route first and the shell-parent route where that is refused, ends with
// the new installer's status, and goes on itself (with the profile's own
// folders) only where neither route can start it. The facts and the starts
// are stand-ins here; the real calls run end to end under Wine
// (tests/e2e/run_as_administrator_e2e_test.cpp) and in tests/real_windows/.
#include "installer/desktop/hand_over_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace molvera {
namespace {

// What each route does when tried: the new installer's status, or the
// system's code that refused the start.
struct RouteOutcome {
  std::optional<std::uint32_t> status;
  DWORD error = ERROR_SUCCESS;
};
RouteOutcome Ends(std::uint32_t status) { return {status, ERROR_SUCCESS}; }
RouteOutcome Refused(DWORD error) { return {std::nullopt, error}; }

struct Given {
  bool elevated_above_desktop = false;
  bool own_desktop = false;
  RouteOutcome with_token;
  RouteOutcome under_shell;
  std::vector<std::string> asked;
};
Given* given = nullptr;

const HandOverRoutes kGivenRoutes{
    [] {
      given->asked.push_back("elevated?");
      return given->elevated_above_desktop;
    },
    [] {
      given->asked.push_back("own desktop?");
      return given->own_desktop;
    },
    [](DesktopRoute route) {
      const bool token = route == DesktopRoute::kWithToken;
      given->asked.push_back(token ? "with token" : "under shell");
      const RouteOutcome& outcome = token ? given->with_token : given->under_shell;
      return NewInstaller{outcome.status, outcome.error};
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

// Each row: the facts, what each route does, the handing installer's
// status (nullopt: it goes on itself) and what it asked, in order.
TEST_F(HandOver, EndsWithTheNewInstallersStatusOrGoesOnItselfOnlyWhereNoRouteStartsIt) {
  const std::vector<std::string> token_only = {"elevated?", "own desktop?", "with token"};
  const std::vector<std::string> both = {"elevated?", "own desktop?", "with token", "under shell"};
  const std::vector<std::string> both_then_on = {"elevated?", "own desktop?", "with token", "under shell",
                                                 "profile's folders"};
  const RouteOutcome unused = Refused(ERROR_CALL_NOT_IMPLEMENTED);
  struct Case {
    const char* name;
    Given facts;
    std::optional<std::uint32_t> status;
    std::vector<std::string> asked;
  };
  for (const Case& c : {
           Case{"UAC off, an ordinary run or Wine: goes on, nothing started", {false, true, Ends(0), Ends(0)},
                std::nullopt, {"elevated?"}},
           Case{"elevated as another account: keeps its question and its environment",
                {true, false, Ends(0), Ends(0)}, std::nullopt, {"elevated?", "own desktop?"}},
           Case{"token route, the new installer installs", {true, true, Ends(0), unused}, 0u, token_only},
           Case{"token route, the new installer's copy fails", {true, true, Ends(1), unused}, 1u, token_only},
           Case{"token route, another installer was open", {true, true, Ends(1618), unused}, 1618u, token_only},
           Case{"token route, the status as it came (a crash)", {true, true, Ends(0xC0000005u), unused},
                0xC0000005u, token_only},
           Case{"token route refused with 1314, shell route installs",
                {true, true, Refused(ERROR_PRIVILEGE_NOT_HELD), Ends(0)}, 0u, both},
           Case{"token route refused with 1314, the new installer fails",
                {true, true, Refused(ERROR_PRIVILEGE_NOT_HELD), Ends(1)}, 1u, both},
           Case{"Secondary Logon disabled, another installer was open",
                {true, true, Refused(ERROR_SERVICE_DISABLED), Ends(1618)}, 1618u, both},
           Case{"Secondary Logon disabled, the user declines in the new installer",
                {true, true, Refused(ERROR_SERVICE_DISABLED), Ends(0)}, 0u, both},
           Case{"both routes declined: goes on elevated with the profile's folders",
                {true, true, Refused(ERROR_PRIVILEGE_NOT_HELD), Refused(ERROR_NOT_FOUND)}, std::nullopt,
                both_then_on},
           Case{"the shell's token is not the user's own unelevated one on either route",
                {true, true, Refused(ERROR_BAD_TOKEN_TYPE), Refused(ERROR_BAD_TOKEN_TYPE)}, std::nullopt,
                both_then_on},
           Case{"image in a folder only administrators read: goes on elevated at once",
                {true, true, Refused(ERROR_ACCESS_DENIED), unused}, std::nullopt,
                {"elevated?", "own desktop?", "with token", "profile's folders"}},
           Case{"image on a drive mapped in the elevated logon only",
                {true, true, Refused(ERROR_PATH_NOT_FOUND), unused}, std::nullopt,
                {"elevated?", "own desktop?", "with token", "profile's folders"}},
           Case{"image on a share reached with the administrator's credentials",
                {true, true, Refused(ERROR_BAD_NETPATH), unused}, std::nullopt,
                {"elevated?", "own desktop?", "with token", "profile's folders"}},
           Case{"shell route: the image out of reach there too",
                {true, true, Refused(ERROR_SERVICE_DISABLED), Refused(ERROR_ACCESS_DENIED)}, std::nullopt,
                both_then_on},
       }) {
    facts_ = c.facts;
    EXPECT_EQ(HandedToDesktopUser(), c.status) << c.name;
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

}  // namespace
}  // namespace molvera

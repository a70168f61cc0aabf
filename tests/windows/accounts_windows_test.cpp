// The installer's own account and the desktop shell's as the system tells
// them. Wine runs no shell window, so a stand-in shell registers one; the
// real desktop's shell, and a shell whose process keeps this account out
// (which Wine's session list cannot name), are looked at in tests/real_windows/.
#include "installer/desktop/accounts_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wtsapi32.h>

#include <cstdio>
#include <string>

#include "common/format.h"
#include "common/utf8.h"
#include "installer/desktop/session_processes_windows.h"
#include "tests/support/stand_in_shell_windows.h"

namespace molvera {
namespace {

using testing_support::StandInShell;

void ExpectSameAccount(const std::optional<Account>& found, const Account& expected) {
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sid, expected.sid);
  EXPECT_EQ(found->domain, expected.domain);
  EXPECT_EQ(found->user, expected.user);
}

TEST(AccountsWindows, OwnAccountIsTheTokensUserByName) {
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->sid.empty());
  wchar_t name[257];
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(own->user, Narrow(name));
  EXPECT_EQ(ShownAccountName(*own, MachineName()), Narrow(name)) << own->domain << " on " << MachineName();
}

TEST(AccountsWindows, TheSessionListGivesThisProcessItsOwnAccount) {
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  ExpectSameAccount(ProcessOwnerFromSessionList(GetCurrentProcessId()), *own);
}

TEST(AccountsWindows, TheSessionListHasNoOwnerForAPidNoProcessHas) {
  // Process ids are multiples of 4, on Windows as under Wine.
  EXPECT_FALSE(ProcessOwnerFromSessionList(0x7FFFFFFF).has_value());
}

TEST(AccountsWindows, TheDesktopShellsOwnerIsItsTokensUser) {
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell runs already; tests/real_windows/ looks at it";
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  {
    StandInShell shell(MOLVERA_STAND_IN_SHELL, {});
    ASSERT_EQ(shell.WaitUntilRegistered(), "");
    ASSERT_EQ(DesktopShellProcessId(), shell.pid());
    ExpectSameAccount(ProcessOwnerFromToken(shell.pid()), *own);
    ExpectSameAccount(DesktopShellAccount(), *own);
  }
  EXPECT_EQ(GetShellWindow(), nullptr) << "the stand-in shell left its window registered";
}

// WTSQuerySessionInformationW's own answer for this session, told as the
// test's record: "<text>", or "fails: <error>".
std::string SessionAnswer(WTS_INFO_CLASS what) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text, &bytes)) {
    return "fails: error " + std::to_string(GetLastError());
  }
  std::string answer = "no text";
  if (text) answer = Format("\"%s\" (%d bytes)", Narrow(text), static_cast<unsigned long long>(bytes));
  WTSFreeMemory(text);
  return answer;
}

// What the system's wtsapi32 (Wine's here) tells of this session, kept in the
// test's output, and what the installer takes from it: the user logged on,
// by both names, which are this process's own and lead to its own SID.
TEST(AccountsWindows, TheSessionNamesItsUserAsTheLogonDoes) {
  const std::string user = SessionAnswer(WTSUserName), domain = SessionAnswer(WTSDomainName);
  std::printf("[ session  ] WTSUserName %s; WTSDomainName %s\n", user.c_str(), domain.c_str());
  RecordProperty("WTSUserName", user);
  RecordProperty("WTSDomainName", domain);
  std::optional<Account> own = OwnLogonAccount();
  ASSERT_TRUE(own.has_value());
  std::printf("[ session  ] the logon's names %s\\%s\n", own->domain.c_str(), own->user.c_str());
  std::optional<Account> session = SessionUserNames();
  ASSERT_TRUE(session.has_value()) << "the session names no user and domain: " << user << "; " << domain;
  EXPECT_TRUE(session->sid.empty());
  EXPECT_TRUE(SameAccountNames(*own, *session))
      << session->domain << "\\" << session->user << " against " << own->domain << "\\" << own->user;
  EXPECT_TRUE(SessionUserIsOwnAccount());
  EXPECT_EQ(AccountSidOfNames(*session), own->sid);
}

TEST(AccountsWindows, TheLogonGivesTheTokensAccountWithoutALookup) {
  std::optional<Account> by_logon = OwnLogonAccount();
  std::optional<Account> looked_up = OwnAccount();
  ASSERT_TRUE(by_logon.has_value());
  ASSERT_TRUE(looked_up.has_value());
  EXPECT_EQ(by_logon->sid, looked_up->sid);
  EXPECT_TRUE(SameAccountNames(*by_logon, *looked_up))
      << by_logon->domain << "\\" << by_logon->user << " against " << looked_up->domain << "\\" << looked_up->user;
}

TEST(AccountsWindows, NamesLeadToTheirAccountsSidOnlyWhenQualified) {
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(AccountSidOfNames(*own), own->sid);
  Account bare = *own;  // a bare name could be any trusted domain's account
  bare.domain.clear();
  EXPECT_FALSE(AccountSidOfNames(bare).has_value());
  Account nobody = *own;
  nobody.user = "nadie-se-llama-asi-7f3a";
  EXPECT_FALSE(AccountSidOfNames(nobody).has_value());
}

}  // namespace
}  // namespace molvera

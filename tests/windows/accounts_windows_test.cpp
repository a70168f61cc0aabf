// The installer's own account and the desktop shell's as the system tells
// them. Wine runs no shell window, so a stand-in shell registers one; the
// real desktop's shell, and a shell whose process keeps this account out
// (which Wine's session list cannot name), are looked at in tests/real_windows/.
#include "installer/accounts_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/utf8.h"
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

}  // namespace
}  // namespace molvera

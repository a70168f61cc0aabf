// The desktop shell's owner, on a real Windows desktop: the test runs under
// the desktop's own account, so the shell is found and is that account's, and
// the installer would ask nothing. The session's process list, which the
// installer falls back on when the shell's process keeps it out, names the
// same owner as the shell's token, and names the owner of a process that
// grants this account nothing, as another account's shell grants nothing to
// an administrator elevated on its desktop.
#include <gtest/gtest.h>

#include <cstdio>

#include "installer/accounts_windows.h"
#include "tests/real_windows/under_wine.h"
#include "tests/support/stand_in_shell_windows.h"

namespace molvera {
namespace {

using testing_support::StandInShell;
using testing_support::UnderWine;

const char kWineNamesNoOwner[] =
    "Wine's WTSEnumerateProcessesW gives no owner for a process that keeps the caller out";
const char kOpensEveryProcess[] = "this account opens processes whatever their security (SeDebugPrivilege enabled)";

TEST(AccountsReal, TheDesktopShellIsTheTestsOwnAccount) {
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  std::optional<Account> desktop = DesktopShellAccount();
  if (!desktop) {
    GTEST_SKIP() << (UnderWine() ? "Wine runs no desktop shell window"
                                 : "no desktop shell in this session (a service or a remote runner)");
  }
  std::printf("[ accounts ] own %s\\%s; desktop shell %s\\%s\n", own->domain.c_str(), own->user.c_str(),
              desktop->domain.c_str(), desktop->user.c_str());
  EXPECT_EQ(desktop->sid, own->sid);
  EXPECT_FALSE(ForeignAccountQuestion(own, desktop, MachineName()).has_value());
}

TEST(AccountsReal, TheSessionListNamesTheShellsOwnerAsItsTokenDoes) {
  std::optional<std::uint32_t> pid = DesktopShellProcessId();
  if (!pid) {
    GTEST_SKIP() << (UnderWine() ? "Wine runs no desktop shell window"
                                 : "no desktop shell in this session (a service or a remote runner)");
  }
  std::optional<Account> by_token = ProcessOwnerFromToken(*pid);
  ASSERT_TRUE(by_token.has_value()) << "the shell's process " << *pid << " should let its own account in";
  std::optional<Account> by_list = ProcessOwnerFromSessionList(*pid);
  ASSERT_TRUE(by_list.has_value()) << "the session's process list has no owner for the shell " << *pid;
  EXPECT_EQ(by_list->sid, by_token->sid);
  EXPECT_EQ(by_list->domain, by_token->domain);
  EXPECT_EQ(by_list->user, by_token->user);
}

TEST(AccountsReal, TheSessionListNamesTheOwnerOfAProcessThatKeepsThisAccountOut) {
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  StandInShell closed(MOLVERA_STAND_IN_SHELL, {.closed = true, .registered = false});
  ASSERT_NE(closed.pid(), 0u) << "the stand-in did not start";
  if (ProcessOwnerFromToken(closed.pid())) GTEST_SKIP() << kOpensEveryProcess;
  std::optional<Account> by_list = ProcessOwnerFromSessionList(closed.pid());
  if (!by_list && UnderWine()) GTEST_SKIP() << kWineNamesNoOwner;
  ASSERT_TRUE(by_list.has_value()) << "the session's process list has no owner for " << closed.pid();
  EXPECT_EQ(by_list->sid, own->sid);
  EXPECT_EQ(by_list->user, own->user);
}

TEST(AccountsReal, AShellWhoseProcessKeepsThisAccountOutIsStillToldByItsOwner) {
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell runs already: the tests above look at it";
  std::optional<Account> own = OwnAccount();
  ASSERT_TRUE(own.has_value());
  StandInShell shell(MOLVERA_STAND_IN_SHELL, {.closed = true});
  ASSERT_EQ(shell.WaitUntilRegistered(), "");
  if (ProcessOwnerFromToken(shell.pid())) GTEST_SKIP() << kOpensEveryProcess;
  std::optional<Account> desktop = DesktopShellAccount();
  if (!desktop && UnderWine()) GTEST_SKIP() << kWineNamesNoOwner;
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(desktop->sid, own->sid);
}

}  // namespace
}  // namespace molvera

// The desktop shell's owner, on a real Windows desktop: the test runs under
// the desktop's own account, so the shell is found and is that account's, and
// the installer would ask nothing. The session names the same user, and
// names it to a token that holds no more than a standard account's: Users,
// with the account itself and Administrators for denying only, as "Run as
// different user" with a staff account's password gives. The session's process list, which the
// installer falls back on when the shell's process keeps it out, names the
// same owner as the shell's token, and names the owner of a process that
// grants this account nothing, as another account's shell grants nothing to
// an administrator elevated on its desktop.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "common/unique_handle_windows.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/session_processes_windows.h"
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

TEST(AccountsReal, TheSessionsUserIsTheDesktopShellsOwner) {
  std::optional<std::uint32_t> pid = DesktopShellProcessId();
  if (!pid) {
    GTEST_SKIP() << (UnderWine() ? "Wine runs no desktop shell window"
                                 : "no desktop shell in this session (a service or a remote runner)");
  }
  std::optional<Account> shell = ProcessOwnerFromToken(*pid);
  ASSERT_TRUE(shell.has_value());
  std::optional<Account> session = SessionUserNames();
  ASSERT_TRUE(session.has_value()) << "the session names no user";
  std::printf("[ accounts ] session's user %s\\%s; shell's owner %s\\%s\n", session->domain.c_str(),
              session->user.c_str(), shell->domain.c_str(), shell->user.c_str());
  EXPECT_EQ(AccountSidOfNames(*session), shell->sid);
  EXPECT_TRUE(SessionUserIsOwnAccount());
}

// A token as a standard account's: this account's own, with its user SID and
// Administrators for denying only and no privileges but change-notify, so
// that only the groups every account has (Users, INTERACTIVE, Everyone) grant.
UniqueKernelHandle StandardAccountsToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &own)) return {};
  const UniqueKernelHandle own_token(own);
  alignas(void*) char user_buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(own, TokenUser, user_buffer, sizeof(user_buffer), &size)) return {};
  alignas(void*) char administrators[SECURITY_MAX_SID_SIZE];
  size = sizeof(administrators);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return {};
  SID_AND_ATTRIBUTES deny_only[2] = {{reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid, 0},
                                     {administrators, 0}};
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 2, deny_only, 0, nullptr, 0, nullptr, &restricted)) return {};
  const UniqueKernelHandle primary(restricted);
  HANDLE impersonation = nullptr;
  if (!DuplicateToken(primary.get(), SecurityImpersonation, &impersonation)) return {};
  return UniqueKernelHandle(impersonation);
}

bool TokenHasGroup(HANDLE token, WELL_KNOWN_SID_TYPE group) {
  alignas(void*) char sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  BOOL member = FALSE;
  return CreateWellKnownSid(group, nullptr, sid, &size) && CheckTokenMembership(token, sid, &member) && member;
}

TEST(AccountsReal, TheSessionNamesItsUserToAStandardAccountsToken) {
  std::optional<Account> expected = SessionUserNames();
  if (!expected) GTEST_SKIP() << "the session names no user";
  const UniqueKernelHandle token = StandardAccountsToken();
  ASSERT_TRUE(token) << "no restricted token: error " << GetLastError();
  // What such a token shows: Users and INTERACTIVE grant, Administrators does not.
  EXPECT_TRUE(TokenHasGroup(token.get(), WinBuiltinUsersSid));
  EXPECT_TRUE(TokenHasGroup(token.get(), WinInteractiveSid));
  EXPECT_FALSE(TokenHasGroup(token.get(), WinBuiltinAdministratorsSid));
  ASSERT_TRUE(SetThreadToken(nullptr, token.get())) << "error " << GetLastError();
  std::optional<Account> seen = SessionUserNames();
  const DWORD error = GetLastError();
  ASSERT_TRUE(RevertToSelf());
  ASSERT_TRUE(seen.has_value()) << "the session names no user to a standard account's token: error " << error;
  std::printf("[ accounts ] to a standard account's token the session names %s\\%s\n", seen->domain.c_str(),
              seen->user.c_str());
  EXPECT_TRUE(SameAccountNames(*seen, *expected));
}

}  // namespace
}  // namespace molvera

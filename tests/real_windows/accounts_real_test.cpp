// The desktop shell's owner, on a real Windows desktop: the test runs under
// the desktop's own account, so the shell is found and is that account's, and
// the installer would ask nothing.
#include <gtest/gtest.h>

#include <cstdio>

#include "installer/accounts_windows.h"
#include "tests/real_windows/under_wine.h"

namespace molvera {
namespace {

using testing_support::UnderWine;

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

}  // namespace
}  // namespace molvera

// The installer's own account as the system tells it (the desktop shell's is
// looked up in tests/real_windows/: Wine runs no shell window).
#include "installer/accounts_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "common/utf8.h"

namespace molvera {
namespace {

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

}  // namespace
}  // namespace molvera

// Whose installation this is: the installer's own account against the account
// of the desktop it was started on. "Run as administrator" with another
// account's password, or an elevation that is an account of its own, would
// put the program, its shortcuts and its uninstall entry in the other
// account's profile, where the desktop's user never sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace molvera {

struct Account {
  // The account's SID in one exact form (two accounts are the same account
  // when their forms are equal).
  std::string sid;
  // As the system names it: "PC-CAJA" and "ana", "KALDEN" and "soporte". An
  // account without a name has its SID's text as user and no domain.
  std::string domain;
  std::string user;
};

// The name as Windows shows it: the user name, with "DOMAIN\" before it only
// when the domain is not this machine (machine names compare letter case aside).
std::string ShownAccountName(const Account& account, std::string_view machine);

// The question to ask before the confirmation when both accounts are known
// and differ; nullopt when there is nothing to ask.
std::optional<std::string> ForeignAccountQuestion(const std::optional<Account>& installer,
                                                  const std::optional<Account>& desktop, std::string_view machine);

}  // namespace molvera

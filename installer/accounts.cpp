#include "installer/accounts.h"

#include "common/ascii.h"
#include "common/format.h"
#include "installer/messages.h"

namespace molvera {

std::string ShownAccountName(const Account& account, std::string_view machine) {
  // NetBIOS machine names are upper-case ASCII in practice; the account's
  // domain carries the same name, possibly in another case.
  if (account.domain.empty() || AsciiEqualsIgnoringCase(account.domain, machine)) return account.user;
  return account.domain + "\\" + account.user;
}

std::optional<std::string> ForeignAccountQuestion(const std::optional<Account>& installer,
                                                  const std::optional<Account>& desktop, std::string_view machine) {
  if (!installer || !desktop || installer->sid.empty() || desktop->sid.empty()) return std::nullopt;
  if (installer->sid == desktop->sid) return std::nullopt;
  const std::string own = ShownAccountName(*installer, machine);
  return Format(messages::kForeignAccountQuestion, own, ShownAccountName(*desktop, machine), own, own);
}

}  // namespace molvera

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

bool SameAccountNames(const Account& a, const Account& b) {
  // Windows compares account and domain names without regard to case; a
  // difference outside ASCII only sends the question on to the SIDs.
  if (a.user.empty() || a.domain.empty() || b.user.empty() || b.domain.empty()) return false;
  return AsciiEqualsIgnoringCase(a.user, b.user) && AsciiEqualsIgnoringCase(a.domain, b.domain);
}

std::optional<std::string> ForeignAccountQuestion(AccountFacts& facts, std::string_view machine) {
  std::optional<Account> own = facts.Own();
  if (!own || own->sid.empty()) return std::nullopt;
  std::optional<Account> desktop = facts.SessionUser();
  if (desktop && SameAccountNames(*own, *desktop)) return std::nullopt;
  if (desktop && desktop->sid.empty()) {
    if (std::optional<std::string> sid = facts.SidOfNames(*desktop)) {
      desktop->sid = *sid;
    } else {
      desktop.reset();  // names that no longer name an account: the shell may still tell
    }
  }
  if (!desktop) desktop = facts.ShellOwner();
  if (!desktop || desktop->sid.empty() || desktop->sid == own->sid) return std::nullopt;
  return ForeignAccountQuestion(facts.Named(*own), desktop, machine);
}

}  // namespace molvera

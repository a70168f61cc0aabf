#include "installer/desktop/accounts.h"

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

namespace {

// What the session tells of the desktop's account against the installer's own.
struct SessionVerdict {
  bool same = false;               // the session's user is the installer's account
  std::optional<Account> desktop;  // when not: the session's user with its SID, if it has one
};

SessionVerdict compareWithSession(AccountFacts& facts, Account& own, std::string_view machine) {
  SessionVerdict verdict;
  verdict.desktop = facts.SessionUser();
  if (!verdict.desktop) return verdict;
  Account& desktop = *verdict.desktop;
  // A name of this machine's own is looked up on it; a domain's could wait
  // on a domain controller, unless the two logons' names already agree.
  const bool local = !machine.empty() && AsciiEqualsIgnoringCase(desktop.domain, machine);
  if (!local && desktop.sid.empty()) {
    const Account logon = facts.OwnLogonNames();
    own.domain = logon.domain;
    own.user = logon.user;
    if (SameAccountNames(own, desktop)) {
      verdict.same = true;
      return verdict;
    }
  }
  if (desktop.sid.empty()) {
    std::optional<std::string> sid = facts.SidOfNames(desktop);
    if (!sid) {
      verdict.desktop.reset();  // names that no longer name an account
      return verdict;
    }
    desktop.sid = *sid;
  }
  verdict.same = desktop.sid == own.sid;
  return verdict;
}

}  // namespace

bool SessionUserIsOwnAccount(AccountFacts& facts, std::string_view machine) {
  std::optional<Account> own = facts.Own();
  return own && !own->sid.empty() && compareWithSession(facts, *own, machine).same;
}

std::optional<std::string> ForeignAccountQuestion(AccountFacts& facts, std::string_view machine) {
  std::optional<Account> own = facts.Own();
  if (!own || own->sid.empty()) return std::nullopt;
  SessionVerdict session = compareWithSession(facts, *own, machine);
  if (session.same) return std::nullopt;
  // A session that names nobody, or no account: the shell's owner may still tell.
  std::optional<Account> desktop = session.desktop ? session.desktop : facts.ShellOwner();
  if (!desktop || desktop->sid.empty() || desktop->sid == own->sid) return std::nullopt;
  return ForeignAccountQuestion(facts.Named(*own), desktop, machine);
}

}  // namespace molvera

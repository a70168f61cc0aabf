// installer/desktop/: the stages around the copy that meet the user's desktop:
// whose desktop this is (this file), the shortcuts, the uninstall entry and
// the facts of its listing, and the start of the product's programs through
// the desktop shell. Each stage is one call from installer/main.cpp.
//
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

// Where the two accounts are learnt. Own, SessionUser and ShellOwner ask this
// machine alone, and so does SidOfNames for an account of this machine;
// OwnLogonNames loads a library, and SidOfNames for a domain's account and
// Named may wait on a domain controller: each is asked only when what was
// learnt before leaves the answer open.
class AccountFacts {
 public:
  virtual ~AccountFacts() = default;
  // The installer's own account by its token's SID, without names; nullopt
  // when it cannot be told.
  virtual std::optional<Account> Own() = 0;
  // The names of the installer's own logon, without a lookup; empty names
  // when they cannot be had.
  virtual Account OwnLogonNames() = 0;
  // The user logged on to the installer's session, by both names and,
  // where it comes with one, its SID; nullopt when the session names none.
  virtual std::optional<Account> SessionUser() = 0;
  // The SID of the account "domain\user" of `names`; nullopt when none.
  virtual std::optional<std::string> SidOfNames(const Account& names) = 0;
  // The desktop shell's owner, by SID and names; nullopt when there is no
  // shell or its owner cannot be told.
  virtual std::optional<Account> ShellOwner() = 0;
  // `known` with the names the system gives its SID; where it gives none,
  // the names known, or else the SID's text.
  virtual Account Named(const Account& known) = 0;
};

// True when a and b carry the same domain and user name (as Windows compares
// them) and neither is empty: then they are one account.
bool SameAccountNames(const Account& a, const Account& b);

// True when the user logged on to the installer's session is the
// installer's own account: for an account of this machine by SID (a lookup
// that stays on the machine), for a domain's by the names of the two logons
// first, so that an ordinary run waits on no domain controller.
bool SessionUserIsOwnAccount(AccountFacts& facts, std::string_view machine);

// The question before the confirmation, from the facts: the desktop's
// account is the session's user, else the shell's owner; the installer's is
// its token's. They are compared as SessionUserIsOwnAccount does, then by
// SID; names are looked up only for the question.
std::optional<std::string> ForeignAccountQuestion(AccountFacts& facts, std::string_view machine);

}  // namespace molvera

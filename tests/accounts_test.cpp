// The question before the confirmation: asked only when the installer's own
// account and the desktop's are both known and are not the same account.
#include "installer/desktop/accounts.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace molvera {
namespace {

const Account kAna{.sid = "S-1-5-21-100-200-300-1001", .domain = "PC-CAJA", .user = "ana"};
const Account kAdmin{.sid = "S-1-5-21-100-200-300-500", .domain = "PC-CAJA", .user = "Administrador"};
const Account kDomainAdmin{.sid = "S-1-5-21-900-800-700-1104", .domain = "KALDEN", .user = "soporte"};

TEST(ForeignAccountQuestion, AnotherAccountIsAskedAboutInTheSystemsWords) {
  std::optional<std::string> question = ForeignAccountQuestion(kAdmin, kAna, "PC-CAJA");
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(*question,
            "Este instalador se abrió con la cuenta «Administrador», que no es la de este escritorio («ana»).\n\n"
            "Si seguís, «Sistema Molvera» se instala solo para «Administrador» y no va a aparecer en este "
            "escritorio. Para instalarlo acá, respondé No y abrí el instalador con doble clic, sin «Ejecutar "
            "como administrador».\n\n¿Instalar igualmente para «Administrador»?");
}

TEST(ForeignAccountQuestion, AsksOnlyWhenBothAreKnownAndDiffer) {
  struct Case {
    const char* name;
    std::optional<Account> installer, desktop;
    bool asks;
  };
  Account renamed = kAna;  // the same SID under other names is the same account
  renamed.domain = "OTRA-PC";
  renamed.user = "Ana María";
  Account homonym = kDomainAdmin;  // another SID with the same names is another account
  homonym.domain = kAna.domain;
  homonym.user = kAna.user;
  Account without_sid = kAdmin;
  without_sid.sid.clear();
  for (const Case& c : {
           Case{"same account", kAna, kAna, false},
           Case{"same SID, other names", kAna, renamed, false},
           Case{"elevated as another local account", kAdmin, kAna, true},
           Case{"elevated as a domain account", kDomainAdmin, kAna, true},
           Case{"same names, other SID", homonym, kAna, true},
           Case{"no shell, or its owner unknown", kAdmin, std::nullopt, false},
           Case{"own account unknown", std::nullopt, kAna, false},
           Case{"neither known", std::nullopt, std::nullopt, false},
           Case{"an account without its SID", without_sid, kAna, false},
       }) {
    EXPECT_EQ(ForeignAccountQuestion(c.installer, c.desktop, "PC-CAJA").has_value(), c.asks) << c.name;
  }
}

TEST(ShownAccountName, TheDomainOnlyWhenItIsNotThisMachine) {
  struct Case {
    Account account;
    const char* machine;
    const char* shown;
  };
  for (const Case& c : {
           Case{kAna, "PC-CAJA", "ana"},
           Case{kAna, "pc-caja", "ana"},  // machine names ignore letter case
           Case{kAna, "PC-CAJA2", "PC-CAJA\\ana"},
           Case{kAna, "", "PC-CAJA\\ana"},  // the machine's name unknown: nothing is dropped
           Case{kDomainAdmin, "PC-CAJA", "KALDEN\\soporte"},
           Case{Account{"S-1-5-18", "NT AUTHORITY", "SYSTEM"}, "PC-CAJA", "NT AUTHORITY\\SYSTEM"},
           // An account without a name shows its SID's text, as Windows does.
           Case{Account{"S-1-5-21-1-2-3-1001", "", "S-1-5-21-1-2-3-1001"}, "PC-CAJA", "S-1-5-21-1-2-3-1001"},
       }) {
    EXPECT_EQ(ShownAccountName(c.account, c.machine), c.shown) << c.account.domain << "\\" << c.account.user;
  }
}

TEST(ForeignAccountQuestion, NamesEachAccountAsShown) {
  std::optional<std::string> question = ForeignAccountQuestion(kDomainAdmin, kAna, "pc-caja");
  ASSERT_TRUE(question.has_value());
  EXPECT_NE(question->find("con la cuenta «KALDEN\\soporte», que no es la de este escritorio («ana»)"),
            std::string::npos)
      << *question;
  EXPECT_NE(question->find("¿Instalar igualmente para «KALDEN\\soporte»?"), std::string::npos) << *question;
}

// The system's facts as a test gives them, with the calls that were made:
// SidOfNames and Named stand for the lookups, OwnLogonNames for the library
// it loads.
class GivenFacts final : public AccountFacts {
 public:
  std::optional<Account> own;  // its SID, and the names of its logon
  std::optional<Account> session, shell;
  std::map<std::string, std::string> sids_by_name;  // "DOMAIN\\user" -> SID
  std::map<std::string, Account> names_by_sid;
  std::vector<std::string> calls;

  std::optional<Account> Own() override {
    calls.push_back("Own");
    if (!own) return std::nullopt;
    return Account{.sid = own->sid, .domain = "", .user = ""};
  }
  Account OwnLogonNames() override {
    calls.push_back("OwnLogonNames");
    return own ? NamesOf(*own) : Account{};
  }
  std::optional<Account> SessionUser() override {
    calls.push_back("SessionUser");
    return session;
  }
  std::optional<std::string> SidOfNames(const Account& names) override {
    calls.push_back("SidOfNames " + names.domain + "\\" + names.user);
    auto found = sids_by_name.find(names.domain + "\\" + names.user);
    if (found == sids_by_name.end()) return std::nullopt;
    return found->second;
  }
  std::optional<Account> ShellOwner() override {
    calls.push_back("ShellOwner");
    return shell;
  }
  Account Named(const Account& known) override {
    calls.push_back("Named " + known.sid);
    auto found = names_by_sid.find(known.sid);
    return found == names_by_sid.end() ? known : found->second;
  }

  // The session gives names only, and so does a logon.
  static Account NamesOf(const Account& account) {
    return Account{.sid = "", .domain = account.domain, .user = account.user};
  }
};

const Account kDomainAna{.sid = "S-1-5-21-900-800-700-1203", .domain = "KALDEN", .user = "ana"};

GivenFacts SystemWith(std::optional<Account> own, std::optional<Account> session, std::optional<Account> shell) {
  GivenFacts facts;
  facts.own = std::move(own);
  facts.session = std::move(session);
  facts.shell = std::move(shell);
  for (const Account& known : {kAna, kAdmin, kDomainAdmin, kDomainAna}) {
    facts.sids_by_name[known.domain + "\\" + known.user] = known.sid;
    facts.names_by_sid[known.sid] = known;
  }
  facts.sids_by_name["PC-CAJA\\ana.perez"] = kAna.sid;  // other names that the lookup takes to the same SID
  return facts;
}

TEST(ForeignAccountQuestionFromTheSystem, TheSessionsUserIsTheDesktopsAccount) {
  struct Case {
    const char* name;
    std::optional<Account> own, session, shell;
    // The two accounts as the question names them; nullopt: no question.
    std::optional<std::pair<std::string, std::string>> asks;
    std::vector<std::string> calls;
  };
  using Names = std::pair<std::string, std::string>;
  const auto names_of = GivenFacts::NamesOf;
  Account own_soporte = kDomainAdmin;  // as a logon gives the names: in the letter case typed
  own_soporte.domain = "kalden";
  own_soporte.user = "Soporte";
  Account own_unnamed = kAdmin;  // the logon's names could not be had
  own_unnamed.domain.clear();
  own_unnamed.user.clear();
  Account session_renamed = names_of(kAna);
  session_renamed.user = "ana.perez";
  Account session_gone = names_of(kAna);  // names that no longer name an account
  session_gone.user = "borrada";
  const std::vector<std::string> local_lookup = {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana"};
  const std::vector<std::string> logon_names_only = {"Own", "SessionUser", "OwnLogonNames"};
  for (const Case& c : {
           Case{"an ordinary run, a local account: its SID, looked up on this machine", kAna, names_of(kAna), kAna,
                std::nullopt, local_lookup},
           Case{"an ordinary run, a domain's account: the logon's names, nothing looked up", kDomainAdmin,
                names_of(kDomainAdmin), kDomainAdmin, std::nullopt, logon_names_only},
           Case{"a domain's account's names in another letter case", own_soporte, names_of(kDomainAdmin),
                kDomainAdmin, std::nullopt, logon_names_only},
           Case{"run as another local account", kAdmin, names_of(kAna), std::nullopt, Names{"Administrador", "ana"},
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana", "Named " + kAdmin.sid}},
           Case{"run as a local account on a domain account's desktop", kAdmin, names_of(kDomainAdmin), std::nullopt,
                Names{"Administrador", "KALDEN\\soporte"},
                {"Own", "SessionUser", "OwnLogonNames", "SidOfNames KALDEN\\soporte", "Named " + kAdmin.sid}},
           Case{"the same user name in another domain", kDomainAna, names_of(kAna), std::nullopt,
                Names{"KALDEN\\ana", "ana"},
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana", "Named " + kDomainAna.sid}},
           Case{"other names of the same SID", kAna, session_renamed, std::nullopt, std::nullopt,
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana.perez"}},
           Case{"no names of the installer's logon: the SIDs decide", own_unnamed, names_of(kDomainAdmin),
                std::nullopt, Names{"Administrador", "KALDEN\\soporte"},
                {"Own", "SessionUser", "OwnLogonNames", "SidOfNames KALDEN\\soporte", "Named " + kAdmin.sid}},
           Case{"the session names nobody: the shell's owner", kAdmin, std::nullopt, kAna,
                Names{"Administrador", "ana"}, {"Own", "SessionUser", "ShellOwner", "Named " + kAdmin.sid}},
           Case{"the session names nobody, the shell is ours", kAdmin, std::nullopt, kAdmin, std::nullopt,
                {"Own", "SessionUser", "ShellOwner"}},
           Case{"the session's names name no account: the shell's owner", kAdmin, session_gone, kAna,
                Names{"Administrador", "ana"},
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\borrada", "ShellOwner", "Named " + kAdmin.sid}},
           Case{"neither the session nor a shell", kAdmin, std::nullopt, std::nullopt, std::nullopt,
                {"Own", "SessionUser", "ShellOwner"}},
           Case{"the installer's own account unknown", std::nullopt, names_of(kAna), kAna, std::nullopt, {"Own"}},
           Case{"a session user given with its SID (a test build)", kAdmin, kAna, std::nullopt,
                Names{"Administrador", "ana"}, {"Own", "SessionUser", "Named " + kAdmin.sid}},
           Case{"a domain's account whose session gives its SID: the SIDs decide, no logon names", kDomainAdmin,
                kDomainAdmin, std::nullopt, std::nullopt, {"Own", "SessionUser"}},
       }) {
    GivenFacts facts = SystemWith(c.own, c.session, c.shell);
    std::optional<std::string> question = ForeignAccountQuestion(facts, "PC-CAJA");
    EXPECT_EQ(facts.calls, c.calls) << c.name;
    ASSERT_EQ(question.has_value(), c.asks.has_value()) << c.name;
    if (question) {
      EXPECT_NE(question->find("con la cuenta «" + c.asks->first + "», que no es la de este escritorio («" +
                               c.asks->second + "»)"),
                std::string::npos)
          << c.name << ": " << *question;
    }
  }
}

TEST(SessionUserIsOwnAccount, OnlyWhenTheSessionTellsSo) {
  struct Case {
    const char* name;
    std::optional<Account> own, session;
    bool own_account;
  };
  for (const Case& c : {
           Case{"a local account", kAna, GivenFacts::NamesOf(kAna), true},
           Case{"a domain's account", kDomainAdmin, GivenFacts::NamesOf(kDomainAdmin), true},
           Case{"another account", kAdmin, GivenFacts::NamesOf(kAna), false},
           Case{"the session names nobody", kAna, std::nullopt, false},
           Case{"the installer's own account unknown", std::nullopt, GivenFacts::NamesOf(kAna), false},
       }) {
    GivenFacts facts = SystemWith(c.own, c.session, kAna);
    EXPECT_EQ(SessionUserIsOwnAccount(facts, "PC-CAJA"), c.own_account) << c.name;
    for (const std::string& call : facts.calls) EXPECT_NE(call, "ShellOwner") << c.name;
  }
}

TEST(SameAccountNames, BothNamesAsWindowsComparesThem) {
  struct Case {
    Account a, b;
    bool same;
  };
  for (const Case& c : {
           Case{{"", "PC-CAJA", "ana"}, {"", "PC-CAJA", "ana"}, true},
           Case{{"", "pc-caja", "Ana"}, {"", "PC-CAJA", "aNA"}, true},
           Case{{"", "PC-CAJA", "ana"}, {"", "KALDEN", "ana"}, false},
           Case{{"", "PC-CAJA", "ana"}, {"", "PC-CAJA", "ana2"}, false},
           Case{{"", "PC-CAJA", "María"}, {"", "PC-CAJA", "MARÍA"}, false},  // left to the SIDs
           Case{{"", "", "ana"}, {"", "", "ana"}, false},                   // a bare name could be any domain's
           Case{{"", "PC-CAJA", ""}, {"", "PC-CAJA", ""}, false},
       }) {
    EXPECT_EQ(SameAccountNames(c.a, c.b), c.same) << c.a.domain << "\\" << c.a.user << " / " << c.b.domain << "\\"
                                                   << c.b.user;
  }
}

}  // namespace
}  // namespace molvera

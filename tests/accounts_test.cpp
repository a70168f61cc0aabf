// The question before the confirmation: asked only when the installer's own
// account and the desktop's are both known and are not the same account.
#include "installer/accounts.h"

#include <gtest/gtest.h>

#include <map>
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
// SidOfNames and Named stand for the lookups that can wait on a domain
// controller.
class GivenFacts final : public AccountFacts {
 public:
  std::optional<Account> own, session, shell;
  std::map<std::string, std::string> sids_by_name;  // "DOMAIN\\user" -> SID
  std::map<std::string, Account> names_by_sid;
  std::vector<std::string> calls;

  std::optional<Account> Own() override {
    calls.push_back("Own");
    return own;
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
};

// The session gives names only, the logon gives the installer's names.
Account NamesOf(const Account& account) { return Account{.sid = "", .domain = account.domain, .user = account.user}; }

GivenFacts SystemWith(std::optional<Account> own, std::optional<Account> session, std::optional<Account> shell) {
  GivenFacts facts;
  facts.own = std::move(own);
  facts.session = std::move(session);
  facts.shell = std::move(shell);
  for (const Account& known : {kAna, kAdmin, kDomainAdmin}) {
    facts.sids_by_name[known.domain + "\\" + known.user] = known.sid;
    facts.names_by_sid[known.sid] = known;
  }
  return facts;
}

TEST(ForeignAccountQuestionFromTheSystem, TheSessionsUserIsTheDesktopsAccount) {
  struct Case {
    const char* name;
    std::optional<Account> own, session, shell;
    std::optional<std::string> asks_for;  // the installer's account as the question names it
    std::vector<std::string> calls;
  };
  Account own_ana = kAna;  // as the logon gives the names: in the letter case typed
  own_ana.domain = "pc-caja";
  own_ana.user = "ANA";
  Account own_unnamed = kAdmin;  // the logon's names could not be had
  own_unnamed.domain.clear();
  own_unnamed.user.clear();
  const Account domain_ana{.sid = "S-1-5-21-900-800-700-1203", .domain = "KALDEN", .user = "ana"};
  Account session_renamed = NamesOf(kAna);  // other names that the lookup takes to the same SID
  session_renamed.user = "ana.perez";
  Account session_gone = NamesOf(kAna);  // names that no longer name an account
  session_gone.user = "borrada";
  const std::vector<std::string> none_looked_up = {"Own", "SessionUser"};
  for (const Case& c : {
           Case{"an ordinary run: the same names, nothing looked up", kAna, NamesOf(kAna), kAna, std::nullopt,
                none_looked_up},
           Case{"the same names in another letter case", own_ana, NamesOf(kAna), kAna, std::nullopt, none_looked_up},
           Case{"run as another account: the session's user is not the installer's", kAdmin, NamesOf(kAna),
                std::nullopt, "Administrador",
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana", "Named " + kAdmin.sid}},
           Case{"the same user name in another domain", domain_ana, NamesOf(kAna), std::nullopt, "KALDEN\\ana",
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana", "Named " + domain_ana.sid}},
           Case{"other names of the same SID", kAna, session_renamed, std::nullopt, std::nullopt,
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana.perez"}},
           Case{"no names of the installer's logon: the SIDs decide", own_unnamed, NamesOf(kAna), std::nullopt,
                "Administrador", {"Own", "SessionUser", "SidOfNames PC-CAJA\\ana", "Named " + kAdmin.sid}},
           Case{"the session names nobody: the shell's owner", kAdmin, std::nullopt, kAna, "Administrador",
                {"Own", "SessionUser", "ShellOwner", "Named " + kAdmin.sid}},
           Case{"the session names nobody, the shell is ours", kAdmin, std::nullopt, kAdmin, std::nullopt,
                {"Own", "SessionUser", "ShellOwner"}},
           Case{"the session's names name no account: the shell's owner", kAdmin, session_gone, kAna, "Administrador",
                {"Own", "SessionUser", "SidOfNames PC-CAJA\\borrada", "ShellOwner", "Named " + kAdmin.sid}},
           Case{"neither the session nor a shell", kAdmin, std::nullopt, std::nullopt, std::nullopt,
                {"Own", "SessionUser", "ShellOwner"}},
           Case{"the installer's own account unknown", std::nullopt, NamesOf(kAna), kAna, std::nullopt, {"Own"}},
           Case{"a session user given with its SID (a test build)", kAdmin, kAna, std::nullopt, "Administrador",
                {"Own", "SessionUser", "Named " + kAdmin.sid}},
       }) {
    GivenFacts facts = SystemWith(c.own, c.session, c.shell);
    facts.sids_by_name["PC-CAJA\\ana.perez"] = kAna.sid;
    std::optional<std::string> question = ForeignAccountQuestion(facts, "PC-CAJA");
    EXPECT_EQ(facts.calls, c.calls) << c.name;
    ASSERT_EQ(question.has_value(), c.asks_for.has_value()) << c.name;
    if (question) {
      EXPECT_NE(question->find("con la cuenta «" + *c.asks_for + "», que no es la de este escritorio («ana»)"),
                std::string::npos)
          << c.name << ": " << *question;
    }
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

// The question before the confirmation: asked only when the installer's own
// account and the desktop's are both known and are not the same account.
#include "installer/accounts.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace molvera

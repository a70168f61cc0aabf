#include "installer/archive/name_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/archive/archive_check.h"
#include "installer/archive/entry_names.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

// Two names in one folder, and whether NTFS takes them for one file (its
// upcase table: the one-to-one upper case of every BMP character).
struct NamePair {
  const char* label;
  const char* first;
  const char* second;
  bool same;
};

const NamePair kPairs[] = {
    {"ASCII", "leeme.txt", "LEEME.TXT", true},
    {"ASCII at both ends of the alphabet", "a-z.txt", "A-Z.txt", true},
    {"Latin-1", "se\u00f1al.txt", "SE\u00d1AL.txt", true},
    {"Greek with an accent: \u03ac, \u0386", "docs/\u03ac.txt", "docs/\u0386.txt", true},
    {"Greek with diaeresis and accent: \u03b0 has no one-letter upper case", "\u03b0.txt", "\u03a5\u0308\u0301.txt",
     false},
    {"Greek final sigma", "\u03bb\u03cc\u03b3\u03bf\u03c2.txt", "\u039b\u038c\u0393\u039f\u03a3.txt", true},
    {"fullwidth Latin: \uff41, \uff21", "\uff41.txt", "\uff21.txt", true},
    {"fullwidth and ASCII stay apart", "\uff41.txt", "a.txt", false},
    {"Cyrillic", "\u0436\u0443\u0440\u043d\u0430\u043b.txt", "\u0416\u0423\u0420\u041d\u0410\u041b.txt", true},
    {"Cyrillic \u0457 (U+0457)", "\u0407\u0436\u0430.txt", "\u0457\u0436\u0430.txt", true},
    {"Cyrillic \u0451 (U+0451)", "\u0401\u043b\u043a\u0430.txt", "\u0451\u043b\u043a\u0430.txt", true},
    {"Cyrillic \u0456 (U+0456)", "\u0406\u0432\u0430\u043d.txt", "\u0456\u0432\u0430\u043d.txt", true},
    {"Armenian", "\u0561\u0580\u0561\u0574.txt", "\u0531\u0550\u0531\u0544.txt", true},
    {"Latin Extended-B", "\u0180.txt", "\u0243.txt", true},
    {"Roman numerals", "\u2170.txt", "\u2160.txt", true},
    {"circled letters", "\u24d0.txt", "\u24b6.txt", true},
    {"Georgian", "\u10d0.txt", "\u1c90.txt", true},
    {"\u00df beside SS: nothing maps to two letters", "stra\u00dfe.txt", "STRASSE.txt", false},
    {"\u00df beside capital \u1e9e: \u00df has no one-letter upper case", "\u00df.txt", "\u1e9e.txt", false},
    {"titlecase \u01c5 beside capital \u01c4", "\u01c5.txt", "\u01c4.txt", true},
    {"titlecase \u01c5 beside small \u01c6", "\u01c5.txt", "\u01c6.txt", true},
    {"titlecase \u01f2 beside small \u01f3", "\u01f2.txt", "\u01f3.txt", true},
    {"Greek titlecase \u1f88 (no one-letter upper case) beside small \u1f80", "\u1f88.txt", "\u1f80.txt", true},
    {"Greek titlecase \u1f88 beside its full upper case \u1f08\u0399", "\u1f88.txt", "\u1f08\u0399.txt", false},
    {"dotless \u0131 beside I", "\u0131.txt", "I.txt", true},
    {"dotted \u0130 beside i: a capital folds no further", "\u0130.txt", "i.txt", false},
    {"characters beyond the BMP are not folded", "\U00010428.txt", "\U00010400.txt", false},
};

std::vector<uint8_t> ArchiveWith(const NamePair& pair) {
  testing_support::ZipWriter zip;
  zip.Add("Molvera.exe", "MZ").Add("ConfigurarImpresora.exe", "MZ").Add("Desinstalar.exe", "MZ")
      .Add("icono/molvera.ico", "ico").Add(pair.first, "primero").Add(pair.second, "segundo");
  return zip.Finish();
}

// Every pair through the three that decide: the key, the installer's
// pre-pass and the packagers' check.
TEST(NameCaseTest, FoldsLetterCaseAsNtfsDoes) {
  for (const NamePair& pair : kPairs) {
    SCOPED_TRACE(pair.label);
    EXPECT_EQ(WindowsNameKey(pair.first) == WindowsNameKey(pair.second), pair.same);

    const std::vector<ZipEntry> entries = {ZipEntry{.name = pair.first}, ZipEntry{.name = pair.second}};
    const Status installer = refusePlaceConflicts(entries);
    EXPECT_EQ(!installer.ok(), pair.same) << (installer.ok() ? std::string("accepted") : installer.message());
    if (!installer.ok()) {
      EXPECT_EQ(installer.message(), std::string("ruta no válida en el paquete: ") + pair.second);
    }

    const ArchiveReport report = CheckArchive(ArchiveWith(pair));
    if (pair.same) {
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_EQ(report.problems[0].entry, pair.second);
      EXPECT_EQ(report.problems[0].problem.rfind("refused: it is the same path on Windows as \"" + std::string(pair.first) + "\"", 0),
                0u)
          << report.problems[0].problem;
    } else {
      EXPECT_TRUE(report.problems.empty()) << report.problems[0].entry << ": " << report.problems[0].problem;
    }
  }
}

}  // namespace
}  // namespace molvera

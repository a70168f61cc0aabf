#include "installer/archive/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace molvera {
namespace {

struct ShownCase {
  std::string stored;
  std::string shown;
};

class ShownNameTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNameTest, ShowsTheStoredBytesOnOneLine) {
  const std::string shown = shownName(GetParam().stored);
  EXPECT_EQ(shown, GetParam().shown);
  // Shown once is shown for good: the check passes whole lines through again.
  EXPECT_EQ(shownName(shown), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownNameTest,
    ::testing::Values(
        ShownCase{"", ""},
        ShownCase{"app/\u00edndice.html", "app/\u00edndice.html"},
        ShownCase{"\u03a9\u0416\u0141 \u00ab\u00bb \U0001F5A8.txt", "\u03a9\u0416\u0141 \u00ab\u00bb \U0001F5A8.txt"},
        ShownCase{"a\\b\\x41", "a\\b\\x41"},
        // Controls: C0, DEL and C1 (U+0085 is a line break in some text boxes).
        ShownCase{std::string("\0a\x1f\x7f\n", 5), "\\x00a\\x1F\\x7F\\x0A"},
        ShownCase{"l\u00ednea\r\nnueva", "l\u00ednea\\x0D\\x0Anueva"},
        ShownCase{"a\u0085b\u009f", "a\\xC2\\x85b\\xC2\\x9F"},
        // Line and paragraph separators, and the controls that reorder text:
        // "factura\u202Etxt.exe" would read as "factuaexe.txt".
        ShownCase{"a\u2028b\u2029", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
        ShownCase{"factura\u202etxt.exe", "factura\\xE2\\x80\\xAEtxt.exe"},
        ShownCase{"\u2066x\u2069\u200f", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9\\xE2\\x80\\x8F"},
        // Bytes that are no UTF-8: a code page's letters, cut and overlong
        // sequences, surrogates, lone continuation bytes.
        ShownCase{"Se\xA4" "al.txt", "Se\\xA4al.txt"},
        ShownCase{"caf\xE9\n.txt", "caf\\xE9\\x0A.txt"},
        ShownCase{"a\xC3", "a\\xC3"},
        ShownCase{"\xE2\x82" "x", "\\xE2\\x82x"},
        ShownCase{"\xC0\xAF", "\\xC0\\xAF"},
        ShownCase{"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        ShownCase{"\x80\xBF", "\\x80\\xBF"},
        ShownCase{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}));

}  // namespace
}  // namespace molvera

#include "installer/one_line.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

struct OneLineCase {
  std::string message;
  std::string expected;
};

class OneLineTest : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineTest, FoldsEveryLineBreak) { EXPECT_EQ(oneLine(GetParam().message), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, OneLineTest,
    ::testing::Values(OneLineCase{"sin saltos", "sin saltos"}, OneLineCase{"", ""},
                      // A blank line gives the separator twice, two spaces between the bars.
                      OneLineCase{"No se pudieron copiar.\n\nDetalle: x", "No se pudieron copiar. |  | Detalle: x"},
                      OneLineCase{"fin\n", "fin | "},
                      // What PowerShell prints arrives with CR LF.
                      OneLineCase{"Excepción\r\nEn línea: 11\r\n+ $link.Save()", "Excepción | En línea: 11 | + $link.Save()"},
                      OneLineCase{"a\r\n\nb", "a |  | b"}, OneLineCase{"a\rb", "a | b"},
                      OneLineCase{"a\r\r\nb", "a |  | b"}));

}  // namespace
}  // namespace molvera

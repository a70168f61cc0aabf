// How the programs holding a file are told to the user.
#include "common/file_holders.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

// Each row holds the two inputs to ShownProgram and the text it must return.
struct ShownCase {
  const char* name;
  const char* image;
  const char* shown;
};

class ShownProgramTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownProgramTest, NameAndImageFile) {
  EXPECT_EQ(ShownProgram(GetParam().name, GetParam().image), GetParam().shown);
}

// The rows expect "name (image)" when both are given, and only the image when the name is empty or
// is the image file's name in other letter case; an empty image leaves the name alone.
INSTANTIATE_TEST_SUITE_P(Table, ShownProgramTest,
                         ::testing::Values(ShownCase{"Sistema Molvera", "Molvera.exe", "Sistema Molvera (Molvera.exe)"},
                                           ShownCase{"", "Molvera.exe", "Molvera.exe"},
                                           ShownCase{"MOLVERA.EXE", "Molvera.exe", "Molvera.exe"},
                                           ShownCase{"Bloc de notas", "", "Bloc de notas"}));

// One program: "tiene"; several: "tienen", joined in the order given.
TEST(HolderLine, JoinsTheProgramsOrIsLeftOut) {
  // An empty list yields an empty string, so appending the result to a message adds nothing.
  EXPECT_EQ(HolderLine({}), "");
  // Each non-empty result starts with a newline and ends with a period after the last program.
  EXPECT_EQ(HolderLine({"Molvera.exe"}), "\nLo tiene abierto: Molvera.exe.");
  EXPECT_EQ(HolderLine({"Sistema Molvera (Molvera.exe)", "Bloc de notas (notepad.exe)"}),
            "\nLo tienen abierto: Sistema Molvera (Molvera.exe), Bloc de notas (notepad.exe).");
  EXPECT_EQ(HolderLine({"Molvera.exe", "ConfigurarImpresora.exe", "node.exe"}),
            "\nLo tienen abierto: Molvera.exe, ConfigurarImpresora.exe, node.exe.");
}

}  // namespace
}  // namespace molvera

#include "common/format.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

TEST(FormatTest, FillsVerbsInOrder) {
  EXPECT_EQ(Format("Archivos copiados a %s", std::string("C:\\x y\\Molvera")), "Archivos copiados a C:\\x y\\Molvera");
  EXPECT_EQ(Format("http://127.0.0.1:%d/", 9191), "http://127.0.0.1:9191/");
  EXPECT_EQ(Format("%v: %s", Error{"salió con 1"}, "boom"), "salió con 1: boom");
  EXPECT_EQ(Format("%d%%", -5), "-5%");
}

TEST(FormatTest, ArgumentsAreNeverReinterpreted) {
  // A value that itself holds verbs is copied as text.
  EXPECT_EQ(Format("ERROR: %s", "100% %s %d"), "ERROR: 100% %s %d");
}

TEST(FormatTest, MissingAndSurplusArguments) {
  EXPECT_EQ(Format("a %s b %d"), "a %!s(FALTA) b %!d(FALTA)");
  EXPECT_EQ(Format("solo", "extra", 3), "solo");
  EXPECT_EQ(Format("fin %"), "fin %");
  EXPECT_EQ(Format("%x", 1), "%x");
}

}  // namespace
}  // namespace molvera

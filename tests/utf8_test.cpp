#include "common/utf8.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

TEST(Utf8Test, RoundTripsTheProgramsTexts) {
  for (std::string text : {"Instalador · Sistema Molvera", "¿Continuar?", "¡Listo! «Sistema Molvera» →",
                           "C:\\Users\\Begoña", "emoji \xF0\x9F\x96\xA8", ""}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  }
  EXPECT_EQ(Utf8ToUtf16("·"), u"\u00B7");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x96\xA8"), u"\U0001F5A8");
}

TEST(Utf8Test, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");             // truncated sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");         // overlong '/'
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");     // encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xE2\x86" "x"), u"\uFFFDx");    // broken in the middle
  EXPECT_EQ(Utf16ToUtf8(u"\xD800" "a"), "\xEF\xBF\xBD" "a");  // unpaired surrogate
}

TEST(Utf8Test, EmbeddedNulSurvives) {
  std::string text("a\0b", 3);
  EXPECT_EQ(Utf8ToUtf16(text).size(), 3u);
}

}  // namespace
}  // namespace molvera

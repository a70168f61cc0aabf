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

TEST(Utf8Test, IsValidUtf8TellsWellFormedFromIllFormed) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"app/fuentes/señal.woff2", true},
      {"emoji \xF0\x9F\x96\xA8", true},
      {"\xEF\xBF\xBD", true},         // U+FFFD written out is well-formed
      {"Se\xA4" "al.txt", false},       // CP437 "ñ", as Windows' compressed folders store it
      {"caf\xE9.txt", false},           // Windows-1252 "é"
      {"\xC3", false},                  // truncated at the end
      {"\xC0\xAF", false},             // overlong '/'
      {"\xED\xA0\x80", false},        // encoded surrogate
      {"\xF4\x90\x80\x80", false},   // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(Utf8Test, EmbeddedNulSurvives) {
  std::string text("a\0b", 3);
  EXPECT_EQ(Utf8ToUtf16(text).size(), 3u);
}

}  // namespace
}  // namespace molvera

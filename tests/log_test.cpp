#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace molvera {
namespace {

using molvera::testing_support::ReadWholeFile;
using molvera::testing_support::ScopedEnv;
using molvera::testing_support::TempDir;

TEST(LogTest, AppendsOneStampedLinePerCall) {
  TempDir data;
  ScopedEnv env("KALDEN_DATA_DIR", data.path());
  const std::string log = data.Join("logs/instalador.log");
  ASSERT_TRUE(molvera::testing_support::WriteWholeFile(log, "anterior\r\n"));

  Logf("instalador.log", "Archivos copiados a %s", "C:\\Users\\Begoña\\KALDEN\\Molvera");
  Logf("instalador.log", "paso %d de %d", 2, 9);

  const std::string stamp = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}";
  std::regex expected("anterior\r\n" + stamp + "  Archivos copiados a C:\\\\Users\\\\Begoña\\\\KALDEN\\\\Molvera\r\n" +
                      stamp + "  paso 2 de 9\r\n");
  EXPECT_TRUE(std::regex_match(ReadWholeFile(log), expected)) << ReadWholeFile(log);
}

// "YYYY-MM-DD HH:MM:SS" of the second `at` in local time, as strftime writes it.
std::string LocalStamp(std::time_t at) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
  return text;
}

// The C runtime's time zone for the life of a test, then the one before: on
// a machine that runs in UTC, local time and UTC would agree otherwise.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    Set(zone);
  }
  ~ScopedTimeZone() { Set(saved_ ? saved_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // The runtime's own copy of the environment, which its zone is read from.
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");  // "" removes it
    _tzset();
#else
    if (zone) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  std::optional<std::string> saved_;
};

TEST(LogTest, StampsTheLineWithTheLocalTimeOfTheCall) {
  TempDir data;
  ScopedEnv env("KALDEN_DATA_DIR", data.path());
  ScopedTimeZone zone("ART3");  // UTC-3, without summer time
  const std::time_t now = std::time(nullptr);
  char utc[32];
  std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
  ASSERT_NE(LocalStamp(now), utc) << "the zone was not taken";
  const std::time_t before = std::time(nullptr);
  Logf("instalador.log", "hola");
  const std::time_t after = std::time(nullptr);
  const std::string stamp = ReadWholeFile(data.Join("logs/instalador.log")).substr(0, 19);
  bool matched = false;
  for (std::time_t at = before; at <= after; ++at) matched = matched || stamp == LocalStamp(at);
  EXPECT_TRUE(matched) << stamp << " is not the local time between " << LocalStamp(before) << " and "
                       << LocalStamp(after);
}

TEST(LogTest, CreatesTheLogsFolderWithItsParents) {
  TempDir root;
  ScopedEnv env("KALDEN_DATA_DIR", root.Join("a/b/datos"));
  Logf("otro.log", "hola");
  EXPECT_NE(ReadWholeFile(root.Join("a/b/datos/logs/otro.log")).find("  hola\r\n"), std::string::npos);
}

TEST(LogTest, KeepsLineBreaksOfTheMessage) {
  TempDir data;
  ScopedEnv env("KALDEN_DATA_DIR", data.path());
  Logf("instalador.log", "%s", "uno\n\ndos");
  const std::string text = ReadWholeFile(data.Join("logs/instalador.log"));
  ASSERT_GE(text.size(), 21u);
  EXPECT_EQ(text.substr(19), "  uno\n\ndos\r\n");
}

TEST(LogTest, AnUnwritableLogIsSilentlySkipped) {
  TempDir data;
  // "logs" is a file, so neither the folder nor the log inside it can be made
  // (this holds even for a user who may write anywhere).
  ASSERT_TRUE(molvera::testing_support::WriteWholeFile(data.Join("logs"), "no soy una carpeta"));
  ScopedEnv env("KALDEN_DATA_DIR", data.path());
  Logf("instalador.log", "se pierde");
  EXPECT_EQ(ReadWholeFile(data.Join("logs")), "no soy una carpeta");
}

#ifndef _WIN32
// A link at the data folder or at its logs folder is refused as a link at a
// log file is: the line would go wherever the link leads. (Windows' own
// junctions are refused by the same check: tests/install_links_windows_test.cpp.)
TEST(LogTest, ALinkAtTheDataFolderOrItsLogsFolderIsRefused) {
  for (const bool at_logs : {false, true}) {
    TempDir root;
    const std::string elsewhere = root.Join("elsewhere");
    std::filesystem::create_directories(elsewhere);
    std::string data = root.Join("datos");
    if (at_logs) {
      std::filesystem::create_directories(data);
      std::filesystem::create_directory_symlink(elsewhere, data + "/logs");
    } else {
      std::filesystem::create_directory_symlink(elsewhere, data);
    }
    ScopedEnv env("KALDEN_DATA_DIR", data);
    Logf("instalador.log", "desviada");
    EXPECT_TRUE(ReadWholeFile(elsewhere + "/instalador.log").empty()) << (at_logs ? "logs" : "data");
    EXPECT_TRUE(ReadWholeFile(elsewhere + "/logs/instalador.log").empty()) << (at_logs ? "logs" : "data");
  }
}
#endif

struct OneLineCase {
  std::string message;
  std::string expected;
};

class OneLineTest : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineTest, FoldsEveryLineBreak) { EXPECT_EQ(OneLine(GetParam().message), GetParam().expected); }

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

// Archives with entry names that Windows treats specially, through the real
// installer: the copy is refused with the usual error box, the entry's name
// readable on one line, and nothing is written, the entries before it
// included (every entry's path is decided before the first write).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/support/zip_writer.h"

namespace molvera::e2e {
namespace {

const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

struct HostileCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> entries;  // name, data
  std::string shown;                                         // the name as the box shows it
  std::vector<std::string> written;                          // the files in the install folder afterwards: none
};

class HostileNames : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileNames, TheCopyStopsAtTheEntryAndWritesNothingForIt) {
  Sandbox sandbox = NewSandbox();
  testing_support::ZipWriter writer;
  for (const auto& [name, data] : GetParam().entries) writer.Add(name, data);
  const std::vector<uint8_t> bytes = writer.Finish();
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraHostil.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  ASSERT_EQ(ReplaceCarriedArchive(installer, std::string(bytes.begin(), bytes.end())), "");

  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  const Box& error = run.boxes[1];
  EXPECT_TRUE(error.IsError()) << Describe(error);
  const std::string expected = kCopyFailedBefore + "ruta no válida en el paquete: " + GetParam().shown + kCopyFailedAfter;
  EXPECT_EQ(error.text, expected);

  // The log line holds the same text on one line, without a control character.
  std::optional<std::string> log = ReadWholeFile(sandbox.LogFile());
  ASSERT_TRUE(log);
  std::vector<std::string> lines = CrLfLines(*log);
  ASSERT_EQ(lines.size(), 1u) << *log;
  std::string one_line = expected;
  for (size_t at; (at = one_line.find('\n')) != std::string::npos;) one_line.replace(at, 1, " | ");
  EXPECT_EQ(lines[0].substr(21), "ERROR: " + one_line);
  for (char c : lines[0]) EXPECT_FALSE(c >= 0 && c < 0x20) << "control character " << int(c) << " in " << lines[0];

  std::vector<std::string> written;
  for (const auto& [name, file] : ListTree(sandbox.InstallDir())) written.push_back(name);
  EXPECT_EQ(written, GetParam().written);
  if (GetParam().written.empty()) {
    EXPECT_FALSE(Exists(sandbox.local_app_data + "\\KALDEN"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileNames,
    testing::Values(
        HostileCase{"DeviceName",
                    {{"primero.txt", "1"}, {"datos/aux.json", "{}"}, {"ultimo.txt", "3"}},
                    "datos/aux.json",
                    {}},
        HostileCase{"AlternateStream",
                    {{"primero.txt", "1"}, {"léame.txt:oculto", "escondido"}},
                    "léame.txt:oculto",
                    {}},
        HostileCase{"TrailingDot", {{"primero.txt", "1"}, {"app./index.html", "<html>"}}, "app./index.html", {}},
        HostileCase{"ControlCharacters",
                    {{"primero.txt", "1"}, {std::string("notas\0\x01\n.txt", 12), "x"}},
                    "notas\\x00\\x01\\x0A.txt",
                    {}},
        // A code page's name that the archive gives no UTF-8 form of: shown
        // as stored, and no guessed name on the disk.
        HostileCase{"CodePageName",
                    {{"primero.txt", "1"}, {"Se\xA4" "al.txt", "x"}, {"ultimo.txt", "3"}},
                    "Se\\xA4al.txt",
                    {}},
        // Its temporary, 256 UTF-16 units long, is more than one name may be.
        HostileCase{"NoRoomForTheTemporary",
                    {{"primero.txt", "1"}, {"app/" + std::string(250, 'n') + ".js", "x"}},
                    "app/" + std::string(250, 'n') + ".js",
                    {}},
        // Writing Molvera.exe would overwrite the second entry and rename it away.
        HostileCase{"TemporaryNameClash",
                    {{"Molvera.exe", "programa"}, {"MOLVERA.EXE.nuevo", "otro"}},
                    "MOLVERA.EXE.nuevo",
                    {}},
        HostileCase{"TemporaryAtAnImpliedFolder",
                    {{"primero.txt", "1"}, {"cfg", "x"}, {"cfg.nuevo/y.txt", "y"}},
                    "cfg.nuevo/y.txt",
                    {}},
        HostileCase{"GreekLetterCaseTwins",
                    {{"primero.txt", "1"}, {"app/\u03a9.txt", "x"}, {"app/\u03c9.txt.nuevo", "y"}},
                    "app/\u03c9.txt.nuevo",
                    {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Names in CP437 with the Info-ZIP Unicode Path field, as JavaScript ZIP
// writers with a code-page option store them: installed under their UTF-8
// names.
TEST(CodePageNames, WithUnicodePathFieldsInstallUnderTheirUtf8Names) {
  Sandbox sandbox = NewSandbox();
  testing_support::ZipWriter writer;
  for (const char* path : {"Molvera.exe", "ConfigurarImpresora.exe", "Desinstalar.exe", "icono/molvera.ico"}) {
    writer.Add(path, std::string("MZ ") + path);
  }
  writer.Add(testing_support::CodePageEntry("Se\xA4" "al.txt", "Se\u00f1al.txt", "se\u00f1al"))
      .Add(testing_support::CodePageEntry("app/\xA1ndice.html", "app/\u00edndice.html", "<html>"))
      .Add(testing_support::CodePageEntry("\xA5" "and\xA3/a\xA4o.txt", "\u00d1and\u00fa/a\u00f1o.txt", "2026"));
  const std::vector<uint8_t> bytes = writer.Finish();
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraCp437.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  ASSERT_EQ(ReplaceCarriedArchive(installer, std::string(bytes.begin(), bytes.end())), "");

  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .executable = installer});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << Describe(run.boxes.back());

  std::vector<std::string> written;
  for (const auto& [name, file] : ListTree(sandbox.InstallDir())) written.push_back(name);
  EXPECT_EQ(written, (std::vector<std::string>{"ConfigurarImpresora.exe", "Desinstalar.exe", "Molvera.exe",
                                               "Se\u00f1al.txt", "app/\u00edndice.html", "icono/molvera.ico",
                                               "\u00d1and\u00fa/a\u00f1o.txt"}));
  EXPECT_EQ(ReadWholeFile(sandbox.InstallDir() + "\\Se\u00f1al.txt"), "se\u00f1al");
}

}  // namespace
}  // namespace molvera::e2e

// The installer end to end: questions, the copied tree, the log, the detached
// starts and a copy that fails because the launcher is in use.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/utf8.h"
#include "tests/e2e/stand_in_record.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/local_date.h"
#include "tests/e2e/support/tree_check.h"

namespace molvera::e2e {
namespace {

const std::string kConfirmBefore = "Se va a instalar «Sistema Molvera» (KALDEN) en:\n\n";
const std::string kConfirmAfter =
    "\n\nSe creará un acceso directo en el Escritorio. No hace falta ser administrador ni tener Node.js instalado."
    "\n\n¿Continuar?";
const std::string kPrinterOffer =
    "Para imprimir por USB sin Zadig, Windows necesita tener la impresora «KALDEN MOLVERA» configurada.\n\n"
    "¿Querés configurarla ahora? (Windows va a pedir permiso de administrador; la impresora debe estar conectada y "
    "encendida.)\n\nPodés hacerlo después desde Menú Inicio → KALDEN → Configurar impresora.";
const std::string kFinished =
    "¡Listo! Se instaló «Sistema Molvera».\n\nEncontrás el acceso directo «Sistema Molvera» en el Escritorio.\n\n"
    "¿Querés abrirlo ahora?";
const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

void ExpectQuestion(const Box& box, const std::string& text) {
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, text);
  EXPECT_TRUE(box.IsQuestion()) << Describe(box);
  EXPECT_TRUE(box.icon == "question" || box.icon == "shown") << Describe(box);
}

std::vector<std::string> LogLines(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path);
  return text ? CrLfLines(*text) : std::vector<std::string>{};
}

const std::regex kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )");

void ExpectTreeMatchesArchive(const std::string& dest) {
  const ArchiveListing listing = ReadArchiveListing();
  ASSERT_FALSE(listing.files.empty()) << "the build's archive listing is missing";
  ExpectTreeIs(ListTree(dest), listing.files);
}

// Waits (a little) for the demo programs to write their start records.
std::vector<std::vector<std::string>> Records(const Sandbox& sandbox, size_t expected) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 200; ++i) {
    records.clear();
    if (std::optional<std::string> text = ReadWholeFile(sandbox.record_file)) {
      for (const std::string& line : CrLfLines(*text)) records.push_back(SplitTabs(line));
    }
    if (records.size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return records;
}

// Every installation here runs with the succeeding stand-ins of powershell.exe
// and reg.exe first on PATH; their records show which of them ran.
class Installation : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = NewSandbox();
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox_.stand_ins + "\\powershell.exe"));
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox_.stand_ins + "\\reg.exe"));
    SetEnvironmentVariableW(L"MOLVERA_FAKE_POWERSHELL_RECORD", Widen(PowerShellRecord()).c_str());
    SetEnvironmentVariableW(L"MOLVERA_FAKE_REG_RECORD", Widen(RegRecord()).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"MOLVERA_FAKE_POWERSHELL_RECORD", nullptr);
    SetEnvironmentVariableW(L"MOLVERA_FAKE_REG_RECORD", nullptr);
  }
  std::string PowerShellRecord() const { return sandbox_.root + "\\powershell.txt"; }
  std::string RegRecord() const { return sandbox_.root + "\\reg.txt"; }
  static size_t Runs(const std::string& record) {
    std::optional<std::string> text = ReadWholeFile(record);
    return text ? ParseStandInRecord(*text).size() : 0;
  }
  size_t PowerShellRuns() const { return Runs(PowerShellRecord()); }
  size_t RegRuns() const { return Runs(RegRecord()); }

  Sandbox sandbox_;
};

TEST_F(Installation, NoAtTheFirstQuestionWritesNothing) {
  const Sandbox& sandbox = sandbox_;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kNo}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 1u);
  ExpectQuestion(run.boxes[0], kConfirmBefore + sandbox.InstallDir() + kConfirmAfter);
  EXPECT_TRUE(ListTree(sandbox.local_app_data).empty());
  EXPECT_TRUE(ListFolders(sandbox.local_app_data).empty());
  EXPECT_FALSE(Exists(sandbox.data_dir));
  EXPECT_TRUE(ListTree(sandbox.user_profile).empty());
  EXPECT_FALSE(Exists(sandbox.record_file));
  EXPECT_EQ(PowerShellRuns(), 0u);
  EXPECT_EQ(RegRuns(), 0u);
}

TEST_F(Installation, YesInstallsTheTreeLogsAndAsksBothOffers) {
  const Sandbox& sandbox = sandbox_;
  const DateWindow window;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  ExpectQuestion(run.boxes[0], kConfirmBefore + sandbox.InstallDir() + kConfirmAfter);
  ExpectQuestion(run.boxes[1], kPrinterOffer);
  ExpectQuestion(run.boxes[2], kFinished);

  ExpectTreeMatchesArchive(sandbox.InstallDir());
  EXPECT_TRUE(Leftovers(ListTree(sandbox.InstallDir())).empty());

  std::optional<std::string> log = ReadWholeFile(sandbox.LogFile());
  ASSERT_TRUE(log) << sandbox.LogFile();
  EXPECT_TRUE(log->ends_with("\r\n"));
  std::vector<std::string> lines = CrLfLines(*log);
  // The swap's line, written right before it, then the outcome's.
  ASSERT_EQ(lines.size(), 2u) << *log;
  EXPECT_EQ(lines[0].substr(21), "Reemplazando los archivos en " + sandbox.InstallDir());
  lines.erase(lines.begin());
  EXPECT_TRUE(std::regex_search(lines[0], kStamp)) << lines[0];
  std::string date = lines[0].substr(0, 10);  // "YYYY-MM-DD", compared as LocalDate() writes it
  std::erase(date, '-');
  EXPECT_TRUE(window.Dates().contains(date)) << lines[0] << " is not stamped with today's date";
  EXPECT_EQ(lines[0].substr(21), "Archivos copiados a " + sandbox.InstallDir());
  std::printf("log line: %s\n", lines[0].c_str());

  // Shortcuts once, the ten uninstall values, and nothing started.
  EXPECT_EQ(PowerShellRuns(), 1u);
  EXPECT_EQ(RegRuns(), 10u);
  EXPECT_FALSE(Exists(sandbox.record_file));
}

TEST_F(Installation, WithoutDataDirOverrideLogsUnderLocalAppData) {
  const Sandbox& sandbox = sandbox_;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .set_data_dir = false});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  std::vector<std::string> lines = LogLines(sandbox.local_app_data + "\\KALDEN\\Molvera-Datos\\logs\\instalador.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(21), "Reemplazando los archivos en " + sandbox.InstallDir());
  EXPECT_EQ(lines[1].substr(21), "Archivos copiados a " + sandbox.InstallDir());
  EXPECT_FALSE(Exists(sandbox.data_dir));
}

TEST_F(Installation, OffersStartTheProgramsDetachedInTheInstallFolder) {
  const Sandbox& sandbox = sandbox_;
  constexpr int kLingerMs = 8000;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kYes, Answer::kYes},
                                         .environment = {{"MOLVERA_DEMO_LINGER_MS", std::to_string(kLingerMs)}}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  ExpectQuestion(run.boxes[2], kFinished);
  // The printer-setup tool lingers for 8 s; the last question and the exit come long before.
  EXPECT_LT(run.boxes[2].seconds - run.boxes[1].seconds, 3.0);
  EXPECT_LT(run.exit_seconds - run.boxes[2].seconds, 3.0);

  std::vector<std::vector<std::string>> records = Records(sandbox, 2);
  ASSERT_EQ(records.size(), 2u);
  const std::string dest = sandbox.InstallDir();
  const struct {
    const char* name;
  } started[] = {{"ConfigurarImpresora.exe"}, {"Molvera.exe"}};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(records[i].size(), 3u);
    EXPECT_EQ(records[i][0], started[i].name);
    EXPECT_EQ(records[i][1], dest) << "current folder of " << started[i].name;
    // The full path and no arguments.
    const std::string full = dest + "\\" + started[i].name;
    EXPECT_TRUE(records[i][2] == full || records[i][2] == "\"" + full + "\"") << records[i][2];
    std::printf("started: %s | %s | %s\n", records[i][0].c_str(), records[i][1].c_str(), records[i][2].c_str());
  }
}

TEST_F(Installation, NoToTheOffersStartsNothing) {
  const Sandbox& sandbox = sandbox_;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Exists(sandbox.record_file));
}

TEST_F(Installation, MissingProgramsAtTheOffersArePassedOverSilently) {
  const Sandbox& sandbox = sandbox_;
  // The two programs vanish while the printer offer is shown.
  RunOptions options{.answers = {Answer::kYes, Answer::kYes, Answer::kYes}};
  options.on_box = [](const Box& box, void* context) {
    if (box.text.starts_with("Para imprimir")) {
      const Sandbox& sandbox = *static_cast<const Sandbox*>(context);
      RemoveFile(sandbox.InstallDir() + "\\ConfigurarImpresora.exe");
      RemoveFile(sandbox.InstallDir() + "\\Molvera.exe");
    }
  };
  options.on_box_context = &sandbox_;
  RunResult run = RunInstaller(sandbox, options);
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  ExpectQuestion(run.boxes[2], kFinished);
  EXPECT_EQ(LogLines(sandbox.LogFile()).size(), 2u);  // the swap's line and the copy's
  EXPECT_FALSE(Exists(sandbox.record_file));
}

TEST_F(Installation, CopyFailureWithTheLauncherInUse) {
  const Sandbox& sandbox = sandbox_;
  RunResult first = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false});
  ASSERT_EQ(first.exit_code, 0u) << Problems(first);
  const std::string launcher = sandbox.InstallDir() + "\\Molvera.exe";
  std::optional<std::string> old_launcher = ReadWholeFile(launcher);
  ASSERT_TRUE(old_launcher);

  RunResult run;
  {
    HeldOpen running(launcher);  // as the running launcher holds its own image
    ASSERT_TRUE(running.ok());
    run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}});
  }
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  const Box& error = run.boxes[1];
  EXPECT_EQ(error.caption, kCaption);
  EXPECT_TRUE(error.IsError()) << Describe(error);
  EXPECT_TRUE(error.icon == "error" || error.icon == "shown") << Describe(error);
  ASSERT_TRUE(error.text.starts_with(kCopyFailedBefore)) << error.text;
  ASSERT_TRUE(error.text.ends_with(kCopyFailedAfter)) << error.text;
  const std::string detail =
      error.text.substr(kCopyFailedBefore.size(), error.text.size() - kCopyFailedBefore.size() - kCopyFailedAfter.size());
  EXPECT_FALSE(detail.empty());
  EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
  EXPECT_NE(detail.find("Molvera.exe"), std::string::npos) << "the detail names the file: " << detail;

  // The log: the first run's lines (its swap's and its copy's), the swap's
  // line of the second (under Wine the check sees no hold but a program's
  // own image, so the swap meets this one and is undone), then one ERROR
  // line with " | " for each line feed.
  std::vector<std::string> lines = LogLines(sandbox.LogFile());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find("Reemplazando los archivos en " + sandbox.InstallDir()), std::string::npos) << lines[2];
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_TRUE(std::regex_search(lines[1], kStamp)) << lines[1];
  std::string one_line = error.text;
  for (size_t at; (at = one_line.find('\n')) != std::string::npos;) one_line.replace(at, 1, " | ");
  EXPECT_EQ(lines[1].substr(21), "ERROR: " + one_line);
  // A blank line gives the separator twice, with two spaces between the bars.
  EXPECT_NE(lines[1].find("programa. |  | Detalle: "), std::string::npos);
  EXPECT_NE(lines[1].find(" |  | Cerrá el programa"), std::string::npos);
  std::printf("log line: %s\n", lines[1].c_str());

  // The old launcher is whole, and no temporary is left beside it.
  EXPECT_FALSE(Exists(launcher + ".nuevo"));
  EXPECT_EQ(ReadWholeFile(launcher), old_launcher);
  EXPECT_FALSE(Exists(sandbox.record_file));
  // No stage after the copy ran: only the first installation's shortcut and registry runs.
  EXPECT_EQ(PowerShellRuns(), 1u);
  EXPECT_EQ(RegRuns(), 10u);
}

TEST_F(Installation, ReinstallOverAnExistingTreeReplacesItAndLeavesNoTemporary) {
  const Sandbox& sandbox = sandbox_;
  RunOptions options{.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false};
  ASSERT_EQ(RunInstaller(sandbox, options).exit_code, 0u);
  const std::string dest = sandbox.InstallDir();
  // An older, different launcher and a stale temporary from an interrupted run.
  ASSERT_TRUE(WriteWholeFile(dest + "\\Molvera.exe", "viejo"));
  ASSERT_TRUE(WriteWholeFile(dest + "\\app\\index.html.nuevo", "a medias"));
  ASSERT_TRUE(WriteWholeFile(dest + "\\notas del usuario.txt", "mías"));

  RunResult run = RunInstaller(sandbox, options);
  ASSERT_EQ(run.exit_code, 0u) << Problems(run);
  std::map<std::string, TreeFile> tree = ListTree(dest);
  EXPECT_TRUE(Leftovers(tree).empty());
  // Only the user's own file is beyond the archive; everything else is the archive's.
  EXPECT_EQ(ReadWholeFile(dest + "\\notas del usuario.txt"), "mías");
  ASSERT_TRUE(RemoveFile(dest + "\\notas del usuario.txt"));
  ExpectTreeMatchesArchive(dest);
  EXPECT_EQ(LogLines(sandbox.LogFile()).size(), 4u);  // two lines for each run
}

}  // namespace
}  // namespace molvera::e2e

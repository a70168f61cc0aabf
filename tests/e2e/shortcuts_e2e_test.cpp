// Stage 6 end to end: what the installer hands to PowerShell (a stand-in of
// ours that records it), the error box when PowerShell fails, is missing or
// never ends, and that nothing PowerShell started outlives the installer.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/utf8.h"
#include "installer/desktop/shortcuts.h"
#include "tests/e2e/stand_in_processes.h"
#include "tests/e2e/stand_in_record.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/support/process_state_windows.h"

namespace molvera::e2e {
namespace {

using Strings = std::vector<std::string>;

const std::string kShortcutFailedBefore = "El programa se copió, pero no se pudo crear el acceso directo.\n\nDetalle: ";
const std::string kShortcutFailedAfter = "\n\nPodés abrirlo igualmente desde:\n";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The entries of a recorded environment whose name is name, in any case.
Strings Named(const StandInRun& run, const std::string& name) {
  Strings found;
  for (const std::string& entry : run.environment) {
    if (Upper(entry.substr(0, name.size() + 1)) == Upper(name) + "=") found.push_back(entry);
  }
  return found;
}

class ShortcutsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = NewSandbox();
    record_ = sandbox_.root + "\\powershell.txt";
  }

  // Puts the stand-in powershell.exe first on PATH.
  void InstallStandIn() {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox_.stand_ins + "\\powershell.exe"));
  }

  RunResult Run(std::vector<Answer> answers,
                std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
                RunOptions options = {}) {
    options.answers = std::move(answers);
    options.environment = std::move(environment);
    options.environment.emplace_back("MOLVERA_FAKE_POWERSHELL_RECORD", record_);
    return RunInstaller(sandbox_, options);
  }

  std::vector<StandInRun> Runs() {
    std::optional<std::string> text = ReadWholeFile(record_);
    return text ? ParseStandInRecord(*text) : std::vector<StandInRun>{};
  }

  void ExpectShortcutFailure(const RunResult& run, const std::string& detail) {
    ASSERT_TRUE(run.exited) << Problems(run);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(run.boxes.size(), 2u) << Problems(run);
    const Box& box = run.boxes[1];
    EXPECT_TRUE(box.IsError()) << Describe(box);
    EXPECT_EQ(box.text,
              kShortcutFailedBefore + detail + kShortcutFailedAfter + sandbox_.InstallDir() + "\\Molvera.exe");
    std::cout << "Shortcut failure box text:\n" << box.text << "\n";
    // The copy was logged before the failure, which is logged on one line.
    std::optional<std::string> log = ReadWholeFile(sandbox_.LogFile());
    ASSERT_TRUE(log.has_value());
    Strings lines = CrLfLines(*log);
    ASSERT_EQ(lines.size(), 3u) << *log;
    EXPECT_NE(lines[0].find("  Reemplazando los archivos en " + sandbox_.InstallDir()), std::string::npos) << lines[0];
    lines.erase(lines.begin());
    EXPECT_NE(lines[0].find("  Archivos copiados a " + sandbox_.InstallDir()), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("  ERROR: El programa se copió, pero no se pudo crear el acceso directo. |  | Detalle: "),
              std::string::npos)
        << lines[1];
    // PowerShell prints CR LF: no bare CR may split the entry in a viewer.
    EXPECT_EQ(lines[1].find('\r'), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find('\n'), std::string::npos) << lines[1];
  }

  // The stand-in and the copy it left behind, by the pids they noted; none
  // may still run once the installer has ended.
  void ExpectNoStandInLeft(const std::string& pids_file) {
    std::vector<DWORD> pids = ReadStandInPids(Widen(pids_file));
    ASSERT_EQ(pids.size(), 2u);
    for (DWORD pid : pids) {
      EXPECT_NE(pid, 0u);
      EXPECT_FALSE(testing_support::StillRunning(pid)) << "stand-in " << pid << " outlived the installer";
    }
  }

  Sandbox sandbox_;
  std::string record_;
};

TEST_F(ShortcutsE2eTest, PowerShellIsHandedTheScriptAndTheInstallFolder) {
  InstallStandIn();
  RunResult run = Run({Answer::kYes, Answer::kNo, Answer::kNo});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 3u) << Problems(run);

  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].self, sandbox_.stand_ins + "\\powershell.exe");
  // In the system folder, not the installer's current one, so that folder
  // never enters PowerShell's DLL search.
  EXPECT_EQ(runs[0].current_folder, SystemDirectory());
  // Hidden, input from the null device, output and errors into the installer's pipe.
  EXPECT_EQ(runs[0].startup, "hide=1 show=0 in=2 out=3 err=3");
  EXPECT_EQ(runs[0].arguments, (Strings{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        std::string(kShortcutScript)}));
  ASSERT_EQ(runs[0].arguments.size(), 6u);
  EXPECT_EQ(runs[0].arguments[5].front(), '\n');
  EXPECT_EQ(std::count(runs[0].arguments[5].begin(), runs[0].arguments[5].end(), '\n'),
            std::count(kShortcutScript.begin(), kShortcutScript.end(), '\n'));
  EXPECT_EQ(Named(runs[0], "MV_DEST"), Strings{"MV_DEST=" + sandbox_.InstallDir()});
  EXPECT_EQ(Named(runs[0], "MV_NAME"), Strings{"MV_NAME=Sistema Molvera"});
}

TEST_F(ShortcutsE2eTest, FolderWithSpacesAndAccentsArrivesThroughTheEnvironmentAndInheritedNamesLose) {
  InstallStandIn();
  const std::string local = sandbox_.root + "\\Datos de José Ñandú · año";
  ASSERT_TRUE(MakeFolders(local));
  RunResult run = Run({Answer::kYes, Answer::kNo, Answer::kNo},
                      {{"LOCALAPPDATA", local}, {"Mv_Dest", "C:\\otro destino"}, {"mv_name", "Otro"}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string dest = local + "\\KALDEN\\Molvera";
  EXPECT_EQ(Named(runs[0], "MV_DEST"), Strings{"MV_DEST=" + dest});
  EXPECT_EQ(Named(runs[0], "MV_NAME"), Strings{"MV_NAME=Sistema Molvera"});
  EXPECT_EQ(runs[0].arguments.back(), std::string(kShortcutScript));
  EXPECT_EQ(runs[0].arguments.back().find("José"), std::string::npos);
  EXPECT_TRUE(Exists(dest + "\\Molvera.exe"));
}

TEST_F(ShortcutsE2eTest, ExitStatusOneShowsTheStatusAndWhatPowerShellPrinted) {
  InstallStandIn();
  RunResult run = Run({Answer::kYes, Answer::kOk}, {{"MOLVERA_FAKE_POWERSHELL_MODE", "fail"}});
  ExpectShortcutFailure(run,
                        "powershell.exe terminó con el código de salida 1: Excepción al llamar a \"Save\" con los "
                        "argumentos \"0\": \"Acceso denegado. (Excepción de HRESULT: 0x80070005 (E_ACCESSDENIED))\"\r\n"
                        "En línea: 11 Carácter: 3\r\n+   $link.Save()");
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(ShortcutsE2eTest, MissingPowerShellShowsTheStartErrorWithAnEmptyOutput) {
  // Only the sandbox's empty stand-in folder and System32 (for reg.exe) on PATH:
  // no powershell.exe there, not even Wine's own. Copies beside the installer
  // and in its current folder must not stand in for it.
  for (const std::string& folder : {sandbox_.downloads, sandbox_.work}) {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), folder + "\\powershell.exe"));
  }
  RunResult run = Run({Answer::kYes, Answer::kOk}, {{"PATH", sandbox_.stand_ins + ";C:\\windows\\system32"}});
  ExpectShortcutFailure(run, "no se encontró powershell.exe en ninguna carpeta del PATH: ");
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ShortcutsE2eTest, ALargeOutputDoesNotHoldTheInstallerUp) {
  InstallStandIn();
  RunResult run = Run({Answer::kYes, Answer::kNo, Answer::kNo},
                      {{"MOLVERA_FAKE_POWERSHELL_MODE", "large"}, {"MOLVERA_FAKE_POWERSHELL_BYTES", "16777216"}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 3u) << Problems(run);
}

// A PowerShell that fails printing its error over and over: the detail keeps
// the first and the last of what it printed, with a line "[…]" between them.
TEST_F(ShortcutsE2eTest, AFailureThatPrintsMegabytesShowsItsFirstAndLastLines) {
  InstallStandIn();
  RunResult run = Run({Answer::kYes, Answer::kOk},
                      {{"MOLVERA_FAKE_POWERSHELL_MODE", "errors"}, {"MOLVERA_FAKE_POWERSHELL_BYTES", "8388608"}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u) << Problems(run);
  const std::string& text = run.boxes[1].text;
  const std::string start = kShortcutFailedBefore +
                            "powershell.exe terminó con el código de salida 1: Excepción al llamar a \"Save\"";
  const std::string end = "+   $link.Save()" + kShortcutFailedAfter + sandbox_.InstallDir() + "\\Molvera.exe";
  EXPECT_EQ(text.substr(0, start.size()), start) << text.substr(0, 400);
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end) << text.substr(text.size() - 400);
  EXPECT_NE(text.find("\n[…]\n"), std::string::npos);
  EXPECT_LT(text.size(), 16384u + 1024u);
  EXPECT_TRUE(IsValidUtf8(text));
}

// The real limit: the installer waits 120 s for a PowerShell that never
// answers (and for the process it started, which holds its output too), then
// ends both and fails as for any other PowerShell failure.
TEST_F(ShortcutsE2eTest, APowerShellThatNeverEndsIsEndedAfter120SecondsWithWhatItPrinted) {
  InstallStandIn();
  const std::string pids = sandbox_.root + "\\powershell-pids.txt";
  RunOptions options;
  options.box_timeout = std::chrono::milliseconds(200000);
  RunResult run = Run({Answer::kYes, Answer::kOk},
                      {{"MOLVERA_FAKE_POWERSHELL_MODE", "hang"}, {"MOLVERA_FAKE_POWERSHELL_PIDS", pids}}, options);
  ExpectShortcutFailure(run, "powershell.exe no terminó en 120 s: Creando los accesos directos...");
  ASSERT_EQ(run.boxes.size(), 2u);
  // From the confirmation: the copy, then the 120 s (a few more for the copy on a busy machine).
  const double waited = run.boxes[1].seconds - run.boxes[0].seconds;
  EXPECT_GE(waited, 120.0);
  EXPECT_LT(waited, 170.0);
  ExpectNoStandInLeft(pids);
}

TEST_F(ShortcutsE2eTest, APowerShellThatLeavesAProcessHoldingItsOutputDoesNotHoldTheInstallerUp) {
  InstallStandIn();
  const std::string pids = sandbox_.root + "\\powershell-pids.txt";
  RunResult run = Run({Answer::kYes, Answer::kNo, Answer::kNo},
                      {{"MOLVERA_FAKE_POWERSHELL_MODE", "orphan"}, {"MOLVERA_FAKE_POWERSHELL_PIDS", pids}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << Problems(run);
  // PowerShell ended at once: the installer went on long before its limit.
  EXPECT_LT(run.boxes[1].seconds - run.boxes[0].seconds, 30.0);
  ExpectNoStandInLeft(pids);
}

TEST_F(ShortcutsE2eTest, CopiesPlantedInTheDownloadsAndCurrentFoldersNeverRun) {
  InstallStandIn();
  for (const std::string& folder : {sandbox_.downloads, sandbox_.work}) {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), folder + "\\powershell.exe"));
  }
  RunResult run = Run({Answer::kYes, Answer::kNo, Answer::kNo});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  std::vector<StandInRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].self, sandbox_.stand_ins + "\\powershell.exe");
}

}  // namespace
}  // namespace molvera::e2e

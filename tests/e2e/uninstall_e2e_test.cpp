// Stage 7 end to end: the uninstall entry the real reg.exe writes, a second
// install over it (also by an installer of another version), installs with
// no reg.exe to be found, and a reg.exe that never ends.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "common/process.h"
#include "common/process_windows.h"
#include "common/utf8.h"
#include "tests/e2e/stand_in_processes.h"
#include "tests/e2e/stand_in_record.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/local_date.h"
#include "tests/support/process_state_windows.h"

namespace molvera::e2e {
namespace {

const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

struct Value {
  DWORD type = 0;
  std::string data;
  bool operator==(const Value&) const = default;
};
using Values = std::map<std::string, Value>;

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.type << ":" << value.data; }

// Every value of the key, a REG_DWORD's data in decimal; nullopt when the key does not exist.
std::optional<Values> ReadKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  Values values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    BYTE data[8192];
    DWORD data_size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
    std::string text;
    if (type == REG_DWORD && data_size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, data, sizeof number);
      text = std::to_string(number);
    } else {
      std::wstring wide(reinterpret_cast<const wchar_t*>(data), data_size / sizeof(wchar_t));
      while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
      text = Narrow(wide);
    }
    values[Narrow(std::wstring(name, name_length))] = Value{type, text};
  }
  RegCloseKey(key);
  return values;
}

void DeleteKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

void SetValue(const std::string& name, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
  std::wstring wide = Widen(data);
  RegSetValueExW(key, Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The KiB the archive's files unpack to, rounded up, from the build's listing.
std::string ArchiveKiB() {
  uint64_t bytes = 0;
  for (const auto& [name, file] : ReadArchiveListing().files) bytes += file.size;
  return std::to_string((bytes + 1023) / 1024);
}

// The names of the ten values, in the order the installer writes them.
const std::vector<std::string> kWrittenOrder = {"DisplayName",     "Publisher",      "DisplayIcon",
                                                "UninstallString", "InstallLocation", "DisplayVersion",
                                                "EstimatedSize",   "InstallDate",     "NoModify",
                                                "NoRepair"};

// The ten values of an installation into dest by an installer of version,
// with its install date taken from what was written once it lies in window.
Values Expected(const std::string& dest, const std::string& version, const DateWindow& window,
                const std::optional<Values>& written) {
  std::string date = window.before;
  if (written && written->contains("InstallDate") && window.Dates().contains(written->at("InstallDate").data)) {
    date = written->at("InstallDate").data;
  }
  return {{"DisplayName", {REG_SZ, "Sistema Molvera"}},
          {"Publisher", {REG_SZ, "KALDEN"}},
          {"DisplayIcon", {REG_SZ, dest + "\\icono\\molvera.ico"}},
          {"UninstallString", {REG_SZ, "\"" + dest + "\\Desinstalar.exe\""}},
          {"InstallLocation", {REG_SZ, dest}},
          {"DisplayVersion", {REG_SZ, version}},
          {"EstimatedSize", {REG_DWORD, ArchiveKiB()}},
          {"InstallDate", {REG_SZ, date}},
          {"NoModify", {REG_DWORD, "1"}},
          {"NoRepair", {REG_DWORD, "1"}}};
}

// What the real reg.exe lists for the key, printed for the record.
std::string RegQuery() {
  Command command;
  command.program = "C:\\windows\\system32\\reg.exe";
  command.arguments = {"query", "HKCU\\" + Narrow(kKey)};
  Hide(command);
  Result<CapturedRun> run = RunAndCapture(command);
  if (!run) return run.error().message;
  std::string text = ChildOutputText(run->output);
  std::cout << "reg query (exit " << run->exit_code << "):\n" << text << "\n";
  return text;
}

class UninstallE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    DeleteKey();
    sandbox_ = NewSandbox();
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox_.stand_ins + "\\powershell.exe"));
  }
  void TearDown() override { DeleteKey(); }

  RunResult Install(std::vector<std::pair<std::string, std::optional<std::string>>> environment) {
    RunOptions options;
    options.answers = {Answer::kYes, Answer::kNo, Answer::kNo};
    options.environment = std::move(environment);
    return RunInstaller(sandbox_, options);
  }

  void ExpectFinished(const RunResult& run) {
    ASSERT_TRUE(run.exited) << Problems(run);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.boxes.size(), 3u) << Problems(run);
  }

  Sandbox sandbox_;
};

// What Wine's reg.exe lists: "    <name>    <type>    <data>", a REG_DWORD in hexadecimal.
std::string RegQueryLine(const std::string& name, const Value& value) {
  if (value.type != REG_DWORD) return "    " + name + "    REG_SZ    " + value.data + "\r\n";
  char number[16];
  std::snprintf(number, sizeof number, "0x%lx", std::stoul(value.data));
  return "    " + name + "    REG_DWORD    " + number + "\r\n";
}

TEST_F(UninstallE2eTest, RegQueryShowsExactlyTheTenValues) {
  const std::string local = sandbox_.root + "\\Datos de Ana María";
  ASSERT_TRUE(MakeFolders(local));
  const DateWindow window;
  RunResult run = Install({{"LOCALAPPDATA", local}});
  ExpectFinished(run);
  const std::string dest = local + "\\KALDEN\\Molvera";
  const std::optional<Values> written = ReadKey();
  EXPECT_EQ(written, Expected(dest, BuiltInstallerVersion(), window, written));
  ASSERT_TRUE(written && written->contains("InstallDate"));
  EXPECT_TRUE(window.Dates().contains(written->at("InstallDate").data)) << written->at("InstallDate").data;

  std::string listing = RegQuery();
  for (const auto& [name, value] : Expected(dest, BuiltInstallerVersion(), window, written)) {
    EXPECT_NE(listing.find(RegQueryLine(name, value)), std::string::npos) << RegQueryLine(name, value);
  }
}

TEST_F(UninstallE2eTest, ASecondInstallOverwritesTheValuesAndLeavesOthersAlone) {
  const DateWindow window;
  ExpectFinished(Install({}));
  ASSERT_EQ(ReadKey(), Expected(sandbox_.InstallDir(), BuiltInstallerVersion(), window, ReadKey()));
  SetValue("DisplayName", "Versión vieja");
  SetValue("DisplayVersion", "0.0.1");
  SetValue("InstallDate", "19990101");
  SetValue("EstimatedSize", "otro tipo");
  SetValue("Comments", "otro valor");

  const std::string local = sandbox_.root + "\\Otra carpeta";
  ASSERT_TRUE(MakeFolders(local));
  ExpectFinished(Install({{"LOCALAPPDATA", local}}));
  const std::optional<Values> written = ReadKey();
  Values expected = Expected(local + "\\KALDEN\\Molvera", BuiltInstallerVersion(), window, written);
  expected["Comments"] = Value{REG_SZ, "otro valor"};
  EXPECT_EQ(written, expected);
  RegQuery();
}

// The build's own installer first, then the one the tests run when that is
// another build's of another version (the signed release, built with --version).
TEST_F(UninstallE2eTest, AnInstallerOfAnotherVersionRewritesDisplayVersion) {
  const std::string first = WindowsPath(MOLVERA_INSTALLER_EXE);
  if (first == BuiltInstaller() || BuiltInstallerVersion() == MOLVERA_INSTALLER_VERSION) {
    GTEST_SKIP() << "needs MOLVERA_E2E_INSTALLER of a version other than " << MOLVERA_INSTALLER_VERSION
                 << " (the run over the signed release build sets it)";
  }
  const DateWindow window;
  RunOptions options;
  options.answers = {Answer::kYes, Answer::kNo, Answer::kNo};
  options.executable = sandbox_.downloads + "\\InstaladorMolvera-anterior.exe";
  ASSERT_TRUE(CopyInto(first, options.executable));
  ExpectFinished(RunInstaller(sandbox_, options));
  ASSERT_TRUE(ReadKey().has_value());
  EXPECT_EQ(ReadKey()->at("DisplayVersion"), (Value{REG_SZ, MOLVERA_INSTALLER_VERSION}));

  ExpectFinished(Install({}));
  const std::optional<Values> written = ReadKey();
  EXPECT_EQ(written, Expected(sandbox_.InstallDir(), BuiltInstallerVersion(), window, written));
  EXPECT_NE(RegQuery().find(RegQueryLine("DisplayVersion", {REG_SZ, BuiltInstallerVersion()})), std::string::npos);
}

TEST_F(UninstallE2eTest, RegExeIsRunOncePerValueHiddenWithTheNineArgumentsAndItsType) {
  const std::string record = sandbox_.root + "\\reg.txt";
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox_.stand_ins + "\\reg.exe"));
  const std::string local = sandbox_.root + "\\Perfil de Ana María\\";  // a trailing separator as well
  ASSERT_TRUE(MakeFolders(local));
  const DateWindow window;
  RunResult run = Install({{"LOCALAPPDATA", local}, {"MOLVERA_FAKE_REG_RECORD", record}});
  ExpectFinished(run);
  std::optional<std::string> text = ReadWholeFile(record);
  ASSERT_TRUE(text.has_value());
  std::vector<StandInRun> runs = ParseStandInRecord(*text);
  const std::string dest = sandbox_.root + "\\Perfil de Ana María\\KALDEN\\Molvera";
  const Values expected = Expected(dest, BuiltInstallerVersion(), window, std::nullopt);
  // All at once: in any order, each value once.
  std::sort(runs.begin(), runs.end(), [](const StandInRun& a, const StandInRun& b) {
    return (a.arguments.size() > 3 ? a.arguments[3] : "") < (b.arguments.size() > 3 ? b.arguments[3] : "");
  });
  std::vector<std::string> order = kWrittenOrder;
  std::sort(order.begin(), order.end());
  ASSERT_EQ(runs.size(), order.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Value& value = expected.at(order[i]);
    EXPECT_EQ(runs[i].self, sandbox_.stand_ins + "\\reg.exe");
    EXPECT_EQ(runs[i].startup, "hide=1 show=0 in=2 out=2 err=2");  // every standard handle on the null device
    EXPECT_EQ(runs[i].current_folder, SystemDirectory());  // not the installer's current folder
    std::vector<std::string> arguments = {"add", "HKCU\\" + Narrow(kKey), "/v", order[i], "/t",
                                          value.type == REG_DWORD ? "REG_DWORD" : "REG_SZ", "/d", value.data, "/f"};
    if (order[i] == "InstallDate" && runs[i].arguments.size() == 9 && window.Dates().contains(runs[i].arguments[7])) {
      arguments[7] = runs[i].arguments[7];
    }
    EXPECT_EQ(runs[i].arguments, arguments);
  }
  EXPECT_EQ(ReadKey(), std::nullopt);  // the stand-in, not the real reg.exe, was run
}

// The real limit: a reg.exe that never ends costs 10 s, is passed over
// without a box, and the other values are written all the same.
TEST_F(UninstallE2eTest, ARegExeThatNeverEndsIsEndedAfter10SecondsAndTheOtherValuesAreWritten) {
  const std::string record = sandbox_.root + "\\reg.txt";
  const std::string pids = sandbox_.root + "\\reg-pids.txt";
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox_.stand_ins + "\\reg.exe"));
  RunResult run = Install({{"MOLVERA_FAKE_REG_RECORD", record},
                           {"MOLVERA_FAKE_REG_HANG_VALUE", "Publisher"},
                           {"MOLVERA_FAKE_REG_PIDS", pids}});
  ExpectFinished(run);
  ASSERT_EQ(run.boxes.size(), 3u);
  // Between the copy's end (the confirmation answered) and the printer offer:
  // the 10 s of the hanging reg.exe and little more.
  const double stage = run.boxes[1].seconds - run.boxes[0].seconds;
  EXPECT_GE(stage, 10.0);
  EXPECT_LT(stage, 45.0);
  std::optional<std::string> text = ReadWholeFile(record);
  ASSERT_TRUE(text.has_value());
  std::vector<StandInRun> runs = ParseStandInRecord(*text);
  std::vector<std::string> names;
  for (const StandInRun& each : runs) names.push_back(each.arguments.size() > 3 ? each.arguments[3] : "");
  std::vector<std::string> every = kWrittenOrder;
  std::sort(names.begin(), names.end());
  std::sort(every.begin(), every.end());
  EXPECT_EQ(names, every);
  std::vector<DWORD> hung = ReadStandInPids(Widen(pids));
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_FALSE(testing_support::StillRunning(hung[0])) << "reg.exe " << hung[0] << " outlived the installer";
}

TEST_F(UninstallE2eTest, WithoutRegExeOnPathTheInstallStillEndsWell) {
  // reg.exe copies beside the installer and in its current folder must not be run either.
  const std::string record = sandbox_.root + "\\reg.txt";
  for (const std::string& folder : {sandbox_.downloads, sandbox_.work}) {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), folder + "\\reg.exe"));
  }
  RunResult run = Install({{"PATH", sandbox_.stand_ins}, {"MOLVERA_FAKE_REG_RECORD", record}});
  ExpectFinished(run);
  EXPECT_EQ(ReadKey(), std::nullopt);
  EXPECT_FALSE(Exists(record));
}

TEST_F(UninstallE2eTest, RegExeCopiesBesideTheInstallerNeverRun) {
  const std::string record = sandbox_.root + "\\reg.txt";
  for (const std::string& folder : {sandbox_.downloads, sandbox_.work}) {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), folder + "\\reg.exe"));
  }
  const DateWindow window;
  RunResult run = Install({{"MOLVERA_FAKE_REG_RECORD", record}});
  ExpectFinished(run);
  EXPECT_FALSE(Exists(record));
  // The real reg.exe on PATH wrote them.
  EXPECT_EQ(ReadKey(), Expected(sandbox_.InstallDir(), BuiltInstallerVersion(), window, ReadKey()));
}

}  // namespace
}  // namespace molvera::e2e

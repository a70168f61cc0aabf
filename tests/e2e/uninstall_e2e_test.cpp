// Stage 7 end to end: the uninstall entry the real reg.exe writes, a second
// install over it, installs with no reg.exe to be found, and a reg.exe that
// never ends.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "common/process.h"
#include "common/process_windows.h"
#include "common/utf8.h"
#include "installer/uninstall.h"
#include "tests/e2e/stand_in_processes.h"
#include "tests/e2e/stand_in_record.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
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

// Every value of the key; nullopt when the key does not exist.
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
    std::wstring text(reinterpret_cast<const wchar_t*>(data), data_size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    values[Narrow(std::wstring(name, name_length))] = Value{type, Narrow(text)};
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

Values Expected(const std::string& dest) {
  return {{"DisplayName", {REG_SZ, "Sistema Molvera"}},
          {"Publisher", {REG_SZ, "KALDEN"}},
          {"DisplayIcon", {REG_SZ, dest + "\\icono\\molvera.ico"}},
          {"UninstallString", {REG_SZ, "\"" + dest + "\\Desinstalar.exe\""}},
          {"InstallLocation", {REG_SZ, dest}}};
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

TEST_F(UninstallE2eTest, RegQueryShowsExactlyTheFiveValues) {
  const std::string local = sandbox_.root + "\\Datos de Ana María";
  ASSERT_TRUE(MakeFolders(local));
  RunResult run = Install({{"LOCALAPPDATA", local}});
  ExpectFinished(run);
  const std::string dest = local + "\\KALDEN\\Molvera";
  EXPECT_EQ(ReadKey(), Expected(dest));

  std::string listing = RegQuery();
  for (const auto& [name, value] : Expected(dest)) {
    EXPECT_NE(listing.find("    " + name + "    REG_SZ    " + value.data + "\r\n"), std::string::npos) << name;
  }
}

TEST_F(UninstallE2eTest, ASecondInstallOverwritesTheValuesAndLeavesOthersAlone) {
  ExpectFinished(Install({}));
  ASSERT_EQ(ReadKey(), Expected(sandbox_.InstallDir()));
  SetValue("DisplayName", "Versión vieja");
  SetValue("EstimatedSize", "otro valor");

  const std::string local = sandbox_.root + "\\Otra carpeta";
  ASSERT_TRUE(MakeFolders(local));
  ExpectFinished(Install({{"LOCALAPPDATA", local}}));
  Values expected = Expected(local + "\\KALDEN\\Molvera");
  expected["EstimatedSize"] = Value{REG_SZ, "otro valor"};
  EXPECT_EQ(ReadKey(), expected);
  RegQuery();
}

TEST_F(UninstallE2eTest, RegExeIsRunOncePerValueHiddenWithTheNineArguments) {
  const std::string record = sandbox_.root + "\\reg.txt";
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox_.stand_ins + "\\reg.exe"));
  const std::string local = sandbox_.root + "\\Perfil de Ana María\\";  // a trailing separator as well
  ASSERT_TRUE(MakeFolders(local));
  RunResult run = Install({{"LOCALAPPDATA", local}, {"MOLVERA_FAKE_REG_RECORD", record}});
  ExpectFinished(run);
  std::optional<std::string> text = ReadWholeFile(record);
  ASSERT_TRUE(text.has_value());
  std::vector<StandInRun> runs = ParseStandInRecord(*text);
  const std::string dest = sandbox_.root + "\\Perfil de Ana María\\KALDEN\\Molvera";
  const std::vector<std::pair<std::string, std::string>> values = {
      {"DisplayName", "Sistema Molvera"},
      {"Publisher", "KALDEN"},
      {"DisplayIcon", dest + "\\icono\\molvera.ico"},
      {"UninstallString", "\"" + dest + "\\Desinstalar.exe\""},
      {"InstallLocation", dest}};
  ASSERT_EQ(runs.size(), values.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].self, sandbox_.stand_ins + "\\reg.exe");
    EXPECT_EQ(runs[i].startup, "hide=1 show=0 in=2 out=2 err=2");  // every standard handle on the null device
    EXPECT_EQ(runs[i].current_folder, SystemDirectory());  // not the installer's current folder
    EXPECT_EQ(runs[i].arguments, (std::vector<std::string>{"add", "HKCU\\" + Narrow(kKey), "/v", values[i].first, "/t",
                                                           "REG_SZ", "/d", values[i].second, "/f"}));
  }
  EXPECT_EQ(ReadKey(), std::nullopt);  // the stand-in, not the real reg.exe, was run
}

// The real limit: a reg.exe that never ends costs 10 s, is passed over
// without a box, and the values after it are written all the same.
TEST_F(UninstallE2eTest, ARegExeThatNeverEndsIsEndedAfter10SecondsAndTheNextValuesAreWritten) {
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
  std::vector<std::string> expected;
  for (const UninstallValue& value : uninstallValues(sandbox_.InstallDir())) expected.push_back(value.name);
  EXPECT_EQ(names, expected);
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
  RunResult run = Install({{"MOLVERA_FAKE_REG_RECORD", record}});
  ExpectFinished(run);
  EXPECT_FALSE(Exists(record));
  EXPECT_EQ(ReadKey(), Expected(sandbox_.InstallDir()));  // the real reg.exe on PATH wrote them
}

}  // namespace
}  // namespace molvera::e2e

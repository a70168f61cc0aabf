// "Run as administrator" starts a program in the system folder. Started
// there, the installer must still find the system's own programs in it and
// run them, and still pass over copies planted beside it in Downloads.
//
// Started elevated above its desktop, the installer starts itself again as
// the desktop's user, waits for that installer and ends with its status, so
// that a script or a deployment tool that waits for it is told how the
// installation went. Wine has no shell window and no split token: the test
// build (InstaladorMolveraPrueba.exe) is told to take its own token for the
// shell's, so that the real start (CreateProcessWithTokenW, which Wine runs
// with the caller's token) and the real wait run.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/utf8.h"
#include "installer/single_instance_windows.h"
#include "tests/e2e/stand_in_record.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e {
namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// A REG_SZ value of the uninstall entry; nullopt when it is missing.
std::optional<std::string> UninstallValue(const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return Narrow(data);
}

// The stand-in powershell.exe inside the system folder for one test: Wine
// has no PowerShell there (Windows keeps its own in a subfolder that PATH
// lists). The test's Wine prefix lets us put it there; a file of that name
// that is not our stand-in is never overwritten. Wine runs a built-in program
// of its own for a name it knows in the system folder unless its DllOverrides
// key asks for the file on disk; that key means nothing to Windows.
class StandInInSystemFolder {
 public:
  explicit StandInInSystemFolder(std::string folder, const std::string& name) : path_(folder + "\\" + name) {
    const std::string stand_in = WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE);
    std::optional<std::string> existing = ReadWholeFile(path_);
    if (existing && existing != ReadWholeFile(stand_in)) return;
    placed_ = CopyInto(stand_in, path_);
    const std::wstring native = L"native";
    override_ = Widen(name);
    RegSetKeyValueW(HKEY_CURRENT_USER, kWineOverrides, override_.c_str(), REG_SZ, native.c_str(),
                    static_cast<DWORD>((native.size() + 1) * sizeof(wchar_t)));
  }
  ~StandInInSystemFolder() {
    if (!placed_) return;
    RemoveFile(path_);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineOverrides, override_.c_str());
  }
  StandInInSystemFolder(const StandInInSystemFolder&) = delete;
  StandInInSystemFolder& operator=(const StandInInSystemFolder&) = delete;
  bool placed() const { return placed_; }

 private:
  static constexpr wchar_t kWineOverrides[] = L"Software\\Wine\\DllOverrides";
  std::string path_;
  std::wstring override_;
  bool placed_ = false;
};

TEST(RunAsAdministrator, StartedInTheSystemFolderTheInstallRunsTheSystemsProgramsFromThere) {
  Sandbox sandbox = NewSandbox();
  const std::string system = SystemDirectory();
  StandInInSystemFolder powershell(system, "powershell.exe");
  ASSERT_TRUE(powershell.placed()) << system << "\\powershell.exe is someone else's";
  // Copies dropped beside the installer must not run even so.
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.downloads + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.downloads + "\\reg.exe"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);

  const std::string powershell_record = sandbox.root + "\\powershell.txt";
  const std::string reg_record = sandbox.root + "\\reg.txt";
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .environment = {{"PATH", system + ";" + WindowsDirectory()},
                                                         {"MOLVERA_FAKE_POWERSHELL_RECORD", powershell_record},
                                                         {"MOLVERA_FAKE_REG_RECORD", reg_record}},
                                         .working_folder = system});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 3u);

  std::optional<std::string> record = ReadWholeFile(powershell_record);
  ASSERT_TRUE(record.has_value()) << "no powershell.exe ran";
  std::vector<StandInRun> runs = ParseStandInRecord(*record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].self, system + "\\powershell.exe");
  EXPECT_EQ(runs[0].current_folder, system);
  // The system's reg.exe wrote the entry; the planted one never ran.
  EXPECT_FALSE(Exists(reg_record));
  EXPECT_EQ(UninstallValue(L"DisplayName"), "Sistema Molvera");
  EXPECT_EQ(UninstallValue(L"InstallLocation"), sandbox.InstallDir());
  RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Narrow(std::wstring_view(name, size)) : "";
}

std::string UserName() {
  wchar_t name[257];
  DWORD size = 257;
  return GetUserNameW(name, &size) ? Narrow(name) : "";
}

// The test build, elevated above a desktop of its own account by fiat.
RunOptions HandingOptions(const Sandbox& sandbox, std::vector<Answer> answers) {
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
  // The desktop's account by its names, looked up as the session's user is.
  std::string desktop = "|";
  desktop += ComputerName();
  desktop += "|";
  desktop += UserName();
  RunOptions options{.answers = std::move(answers),
                     .environment = {{"MOLVERA_HAND_OVER_FOR_TESTING", "1"},
                                     {"MOLVERA_DESKTOP_ACCOUNT_FOR_TESTING", desktop}}};
  options.executable = sandbox.downloads + "\\InstaladorMolveraPrueba.exe";
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_TEST_INSTALLER_EXE), options.executable));
  options.boxes_of_any_process = true;
  return options;
}

// The process behind each box, opened when the box is read, to be asked
// after the handing installer has ended.
struct BoxOwners {
  std::vector<DWORD> ids;
  std::vector<HANDLE> processes;
  ~BoxOwners() {
    for (HANDLE process : processes) CloseHandle(process);
  }
};

void KeepBoxOwner(const Box& box, void* context) {
  BoxOwners& owners = *static_cast<BoxOwners*>(context);
  if (std::find(owners.ids.begin(), owners.ids.end(), box.process_id) != owners.ids.end()) return;
  owners.ids.push_back(box.process_id);
  owners.processes.push_back(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, box.process_id));
}

TEST(RunAsAdministrator, TheHandingInstallerShowsNothingAndEndsWithTheNewInstallersStatusAfterIt) {
  Sandbox sandbox = NewSandbox();
  // A file where the install folder goes: the new installer's copy fails.
  ASSERT_TRUE(MakeFolders(sandbox.local_app_data + "\\KALDEN"));
  ASSERT_TRUE(WriteWholeFile(sandbox.InstallDir(), "no es una carpeta"));
  BoxOwners owners;
  RunOptions options = HandingOptions(sandbox, {Answer::kYes, Answer::kOk});
  options.on_box = KeepBoxOwner;
  options.on_box_context = &owners;
  RunResult run = RunInstaller(sandbox, options);
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_TRUE(run.boxes[0].text.starts_with("Se va a instalar")) << run.boxes[0].text;
  EXPECT_TRUE(run.boxes[1].IsError()) << Describe(run.boxes[1]);
  // Both boxes are the new installer's, which had ended by then, with the same status.
  ASSERT_EQ(owners.ids.size(), 1u);
  EXPECT_NE(owners.ids[0], run.process_id);
  ASSERT_TRUE(owners.processes[0] != nullptr);
  EXPECT_EQ(WaitForSingleObject(owners.processes[0], 0), WAIT_OBJECT_0);
  DWORD status = 0;
  ASSERT_TRUE(GetExitCodeProcess(owners.processes[0], &status));
  EXPECT_EQ(status, 1u);
}

TEST(RunAsAdministrator, WhileAnotherInstallerIsOpenTheHandingInstallerEndsWith1618) {
  Sandbox sandbox = NewSandbox();
  const std::string kalden = sandbox.local_app_data + "\\KALDEN";
  ASSERT_TRUE(MakeFolders(kalden));
  // Another installer of this account, open on its first question.
  const SingleInstance other(kalden);
  ASSERT_TRUE(other.held());
  BoxOwners owners;
  RunOptions options = HandingOptions(sandbox, {Answer::kOk});
  options.on_box = KeepBoxOwner;
  options.on_box_context = &owners;
  RunResult run = RunInstaller(sandbox, options);
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1618u);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_TRUE(run.boxes[0].text.starts_with("Ya hay un instalador")) << run.boxes[0].text;
  ASSERT_EQ(owners.ids.size(), 1u);
  EXPECT_NE(owners.ids[0], run.process_id);
  EXPECT_FALSE(Exists(sandbox.InstallDir()));
}

}  // namespace
}  // namespace molvera::e2e

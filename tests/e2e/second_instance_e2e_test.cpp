// Two installers at once would work on the same ".nuevo" files. A second one
// started while the first is still asking only says so, writes nothing and
// ends with 1618 (ERROR_INSTALL_ALREADY_RUNNING: a deployment tool tries
// again later); the first then finishes as usual.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>
#include <chrono>
#include <thread>

#include "common/own_user_security_windows.h"
#include "installer/single_instance_windows.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e {
namespace {

const std::string kAlreadyRunning =
    "Ya hay un instalador de «Sistema Molvera» abierto.\n\nTerminá esa instalación antes de empezar otra.";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// Every file (size and checksum) and folder under a sandbox.
struct Snapshot {
  std::map<std::string, TreeFile> files;
  std::vector<std::string> folders;
};

Snapshot Take(const std::string& root) { return {ListTree(root), ListFolders(root)}; }

void ExpectSame(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(after.folders, before.folders);
  for (const auto& [name, file] : after.files) {
    auto old = before.files.find(name);
    if (old == before.files.end()) {
      ADD_FAILURE() << "written: " << name;
    } else if (old->second.size != file.size || old->second.crc32 != file.crc32) {
      ADD_FAILURE() << "changed: " << name;
    }
  }
  for (const auto& [name, file] : before.files) {
    if (!after.files.count(name)) ADD_FAILURE() << "removed: " << name;
  }
}

struct SecondRun {
  Sandbox sandbox;  // the first one's, started from another copy of the installer
  RunOptions options;
  bool done = false;
  Snapshot before, after;
  RunResult run;
};

TEST(SecondInstance, ASecondInstallerSaysSoWritesNothingAndEndsWith1618) {
  Sandbox sandbox = NewSandbox();
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));

  SecondRun second{.sandbox = sandbox};
  second.sandbox.downloads = sandbox.root + "\\Descargas otra vez";
  ASSERT_TRUE(MakeFolders(second.sandbox.downloads));
  ASSERT_TRUE(CopyInto(BuiltInstaller(), second.sandbox.InstallerCopy()));
  second.options.answers = {Answer::kOk};
  second.options.executable = second.sandbox.InstallerCopy();

  // While the first installer's first question is open, the second one runs.
  RunOptions first_options{.answers = {Answer::kYes, Answer::kNo, Answer::kNo}};
  first_options.on_box_context = &second;
  first_options.on_box = [](const Box&, void* context) {
    SecondRun& second = *static_cast<SecondRun*>(context);
    if (second.done) return;
    second.done = true;
    second.before = Take(second.sandbox.root);
    second.run = RunInstaller(second.sandbox, second.options);
    second.after = Take(second.sandbox.root);
  };
  RunResult first = RunInstaller(sandbox, first_options);

  ASSERT_TRUE(second.done);
  ASSERT_TRUE(second.run.exited) << Problems(second.run);
  EXPECT_TRUE(second.run.problems.empty()) << Problems(second.run);
  EXPECT_EQ(second.run.exit_code, 1618u);
  ASSERT_EQ(second.run.boxes.size(), 1u);
  const Box& box = second.run.boxes[0];
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, kAlreadyRunning);
  EXPECT_TRUE(box.ok && !box.yes && !box.no && !box.cancel) << Describe(box);
  EXPECT_TRUE(box.icon == "information" || box.icon == "shown") << Describe(box);
  ExpectSame(second.before, second.after);

  ASSERT_TRUE(first.exited) << Problems(first);
  EXPECT_TRUE(first.problems.empty()) << Problems(first);
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_EQ(first.boxes.size(), 3u);
  EXPECT_TRUE(Exists(sandbox.InstallDir() + "\\Molvera.exe"));
  EXPECT_TRUE(Exists(sandbox.LogFile()));
}

// Lines of the log that record a copy.
size_t CopiesLogged(const std::string& log_file) {
  std::optional<std::string> log = ReadWholeFile(log_file);
  if (!log) return 0;
  size_t count = 0;
  for (size_t at = log->find("Archivos copiados a "); at != std::string::npos;
       at = log->find("Archivos copiados a ", at + 1)) {
    ++count;
  }
  return count;
}

struct ConcurrentRun {
  Sandbox sandbox;
  RunOptions options;
  RunResult result;
  std::atomic<bool> done{false};
  const std::atomic<bool>* other_done = nullptr;
};

// The one that got the confirmation keeps it open until the other has
// ended, so that the two overlap whatever the machine's pace.
void HoldTheConfirmation(const Box& box, void* context) {
  const ConcurrentRun& run = *static_cast<ConcurrentRun*>(context);
  if (!box.text.starts_with("Se va a instalar")) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!run.other_done->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One account, two installers started at the same moment: as from the
// console and a remote desktop of one user, or a double double-click. Wine
// runs every process in one session; the two differ in what their sessions
// would give them (SESSIONNAME, CLIENTNAME), in their working folder, their
// copy of the installer and the spelling of LOCALAPPDATA. One installs; the
// other only says so, writes nothing and ends with 1618.
TEST(SecondInstance, TwoOfOneAccountStartedAtOnceDoNotBothCopy) {
  Sandbox sandbox = NewSandbox();
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));

  ConcurrentRun console, remote;
  console.sandbox = sandbox;
  remote.sandbox = sandbox;
  remote.sandbox.downloads = sandbox.root + "\\Descargas remotas";
  remote.sandbox.work = sandbox.root + "\\Trabajo remoto";
  ASSERT_TRUE(MakeFolders(remote.sandbox.downloads));
  ASSERT_TRUE(MakeFolders(remote.sandbox.work));
  for (ConcurrentRun* run : {&console, &remote}) {
    ASSERT_TRUE(CopyInto(BuiltInstaller(), run->sandbox.InstallerCopy()));
    run->options.executable = run->sandbox.InstallerCopy();
    run->options.answers = {Answer::kYesOrOk, Answer::kNo, Answer::kNo};
    run->options.on_box = HoldTheConfirmation;
    run->options.on_box_context = run;
  }
  console.other_done = &remote.done;
  remote.other_done = &console.done;
  console.options.environment = {{"SESSIONNAME", "Console"}, {"CLIENTNAME", std::nullopt}};
  remote.options.environment = {{"SESSIONNAME", "RDP-Tcp#0"},
                                {"CLIENTNAME", "CAJA-2"},
                                {"LOCALAPPDATA", sandbox.local_app_data + "\\"}};

  auto start = [](ConcurrentRun* run) {
    run->result = RunInstaller(run->sandbox, run->options);
    run->done = true;
  };
  std::thread first(start, &console), second(start, &remote);
  first.join();
  second.join();

  int installed = 0, refused = 0;
  for (const ConcurrentRun* run : {&console, &remote}) {
    const RunResult& result = run->result;
    ASSERT_TRUE(result.exited) << Problems(result);
    EXPECT_TRUE(result.problems.empty()) << Problems(result);
    ASSERT_FALSE(result.boxes.empty());
    if (result.boxes[0].text == kAlreadyRunning) {
      ++refused;
      EXPECT_EQ(result.boxes.size(), 1u);
      EXPECT_EQ(result.exit_code, 1618u);
    } else {
      ++installed;
      EXPECT_EQ(result.boxes.size(), 3u);
      EXPECT_EQ(result.exit_code, 0u);
    }
  }
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(CopiesLogged(sandbox.LogFile()), 1u);
  EXPECT_TRUE(Exists(sandbox.InstallDir() + "\\Molvera.exe"));
}

// The lock is a file of the account's own profile folder, held for the whole
// run and shared with nobody. Held by another process of this account (an
// installer of another session, or elevated), it stops a new installer with
// its box and 1618. Nothing another account could make stops it: the
// kernel names the lock once was (anyone may make one that carries a SID),
// and a file left at the lock's name by an installer that did not end
// cleanly is no hold. A holder that is killed lets go at once.
TEST(SecondInstance, OnlyTheLockHeldByAnotherProcessOfThisAccountStopsAnInstaller) {
  OwnUserOnly own;
  ASSERT_TRUE(own.Init(MUTEX_ALL_ACCESS));
  enum class Hold { kLockHeld, kKernelNames, kLeftFile };
  struct Case {
    const char* name;
    Hold hold;
    bool stops;
  };
  for (const Case& c : {Case{"held by another process of this account", Hold::kLockHeld, true},
                        Case{"the names another account could make first", Hold::kKernelNames, false},
                        Case{"a lock file left behind, not held", Hold::kLeftFile, false}}) {
    Sandbox sandbox = NewSandbox(c.name);
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
    const std::string kalden = sandbox.local_app_data + "\\KALDEN";
    ASSERT_TRUE(MakeFolders(kalden));
    std::optional<SingleInstance> lock;
    std::vector<HANDLE> names;
    if (c.hold == Hold::kLockHeld) {
      lock.emplace(kalden);
      ASSERT_TRUE(lock->held()) << c.name;
    } else if (c.hold == Hold::kKernelNames) {
      for (const std::wstring prefix : {L"Global\\", L"Local\\"}) {
        const std::wstring name = prefix + L"KALDEN_Molvera_Instalador_" + own.sid_text();
        HANDLE held = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_TRUE(held != nullptr) << c.name << ": " << GetLastError();
        names.push_back(held);
      }
    } else {
      ASSERT_TRUE(WriteWholeFile(InstanceLockFile(kalden), ""));
    }
    RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYesOrOk, Answer::kNo, Answer::kNo}});
    lock.reset();
    for (HANDLE held : names) CloseHandle(held);
    ASSERT_TRUE(run.exited) << c.name << "\n" << Problems(run);
    EXPECT_EQ(run.exit_code, c.stops ? 1618u : 0u) << c.name;
    ASSERT_FALSE(run.boxes.empty()) << c.name;
    EXPECT_EQ(run.boxes[0].text == kAlreadyRunning, c.stops) << c.name << ": " << run.boxes[0].text;
    EXPECT_EQ(run.boxes.size(), c.stops ? 1u : 3u) << c.name;
    EXPECT_EQ(Exists(sandbox.InstallDir() + "\\Molvera.exe"), !c.stops) << c.name;
    EXPECT_FALSE(Exists(InstanceLockFile(kalden))) << c.name << ": the lock outlived the installer";
  }
}

// Each visible box's process, ended at once: as a user ends an installer in
// the task manager, or the machine loses power.
void KillTheBoxOwner(const Box& box, void* context) {
  *static_cast<bool*>(context) = true;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, box.process_id);
  if (!process) return;
  TerminateProcess(process, 0xDEAD);
  CloseHandle(process);
}

TEST(SecondInstance, AKilledInstallerLeavesNoLockBehind) {
  Sandbox sandbox = NewSandbox();
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
  bool killed = false;
  RunOptions killed_options{.answers = {Answer::kYes}};
  killed_options.on_box = KillTheBoxOwner;
  killed_options.on_box_context = &killed;
  RunResult first = RunInstaller(sandbox, killed_options);
  ASSERT_TRUE(killed);
  ASSERT_TRUE(first.exited) << Problems(first);
  EXPECT_EQ(first.exit_code, 0xDEADu);

  RunResult next = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}});
  ASSERT_TRUE(next.exited) << Problems(next);
  EXPECT_TRUE(next.problems.empty()) << Problems(next);
  EXPECT_EQ(next.exit_code, 0u);
  ASSERT_EQ(next.boxes.size(), 3u);
  EXPECT_NE(next.boxes[0].text, kAlreadyRunning);
  EXPECT_TRUE(Exists(sandbox.InstallDir() + "\\Molvera.exe"));
}

}  // namespace
}  // namespace molvera::e2e

// Files that another program holds when an update comes, as the running
// product, virus scanners, the search indexer and a print bridge that has
// just stopped do on real PCs: a brief hold is waited out and the
// installation succeeds; a hold that does not end fails the copy after about
// two seconds, before anything is written when it is found ahead of the copy,
// naming the file the user has and, where it can, who holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/program_name_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/archive/zip_reader.h"
#include "tests/support/zip_writer.h"
#include "tests/e2e/support/copy_outcome.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/stand_in_process.h"
#include "tests/e2e/support/tree_check.h"

namespace molvera::e2e {
namespace {

using copy_outcome::ExpectCopyFailure;
using copy_outcome::ExpectInstalled;
using copy_outcome::IsHeldFileDetail;
using copy_outcome::Problems;

// The first installation's tree, from the built installer.
void InstallOnce(const Sandbox& sandbox) {
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false});
  ASSERT_EQ(run.exit_code, 0u) << Problems(run);
}

// tests/e2e/file_holder.cpp, started on its own: holding file from when its
// temporary appears, or (with a gate) from the start until hold_ms after the
// gate file appears ("-": never).
class FileHolder {
 public:
  FileHolder(const std::string& file, int hold_ms, const std::string& record)
      : FileHolder(L"\"" + Widen(file) + L"\" " + std::to_wstring(hold_ms) + L" \"" + Widen(record) + L"\"", record) {}
  FileHolder(const std::string& file, const std::string& gate, int hold_ms, const std::string& record)
      : FileHolder(Mode::kOpen, file, gate, hold_ms, record) {}
  // kMap: mapped as a data section instead of held open. program: a copy of
  // the holder to run instead of the built one.
  enum class Mode { kOpen, kMap };
  FileHolder(Mode mode, const std::string& file, const std::string& gate, int hold_ms, const std::string& record,
             const std::string& program = "")
      : FileHolder(std::wstring(mode == Mode::kMap ? L"--map" : L"--now") + L" \"" + Widen(file) + L"\" \"" +
                       Widen(gate) + L"\" " + std::to_wstring(hold_ms) + L" \"" + Widen(record) + L"\"",
                   record, program) {}

 private:
  FileHolder(const std::wstring& arguments, const std::string& record, const std::string& copy = "")
      : process_(copy.empty() ? WindowsPath(MOLVERA_FILE_HOLDER_EXE) : copy, arguments, record) {}

 public:
  bool started() const { return process_.started(); }
  // Waits until the holder watches for the temporary (or holds the file).
  bool WaitReady() const { return process_.WaitReady(); }
  // The holder's exit status once it ends (nullopt: still running after the wait).
  std::optional<DWORD> Wait(DWORD milliseconds) const { return process_.Wait(milliseconds); }
  std::vector<std::string> Lines() const { return process_.Lines(); }

 private:
  StandInProcess process_;
};

constexpr const char* kHeldEntry = "node/node.exe";
// Large enough for the temporary to exist a good while, so that the holder
// sees it appear and holds the old runtime before the installer replaces it.
constexpr uint64_t kHeldEntrySize = 32ull << 20;

TEST(HeldFiles, AHalfSecondHoldOnTheOldRuntimeIsWaitedOut) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOnce(sandbox));
  const std::string dest = sandbox.InstallDir();

  // A newer installer whose runtime is large.
  std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(archive);
  std::optional<std::string> large = WithLargeEntry(*archive, kHeldEntry, kHeldEntrySize);
  ASSERT_TRUE(large);
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  ASSERT_EQ(ReplaceCarriedArchive(installer, *large), "");
  const std::map<std::string, TreeFile> expected = ArchiveFiles(*large);
  ASSERT_EQ(expected.at(kHeldEntry).size, kHeldEntrySize);
  large.reset();

  FileHolder holder(dest + "\\node\\node.exe", 500, sandbox.root + "\\retencion.txt");
  ASSERT_TRUE(holder.started()) << "could not start " << MOLVERA_FILE_HOLDER_EXE;
  ASSERT_TRUE(holder.WaitReady());
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .executable = installer});

  // The holder held the old runtime from before the new one was complete
  // until half a second after its temporary was closed: the first try to
  // replace it met the hold.
  EXPECT_EQ(holder.Wait(30000), std::optional<DWORD>(0));
  const std::vector<std::string> lines = holder.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "held");
  EXPECT_TRUE(lines[2].ends_with(" ms, temporary closed")) << lines[2];
  std::printf("holder: %s\n", lines[2].c_str());

  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(run));
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  ExpectTreeIs(tree, expected);
  EXPECT_TRUE(Leftovers(tree).empty());
}


// Every file under root with its bytes.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, file] : ListTree(root)) contents[name] = ReadWholeFile(root + "\\" + Backslashed(name)).value_or("?");
  return contents;
}

// An installation to update: the built installer's tree with every file but
// the launcher rewritten as an older release's, so that any replacement shows.
void InstallOlderRelease(const Sandbox& sandbox) {
  ASSERT_NO_FATAL_FAILURE(InstallOnce(sandbox));
  for (const auto& [name, file] : ListTree(sandbox.InstallDir())) {
    if (name == "Molvera.exe") continue;
    ASSERT_TRUE(WriteWholeFile(sandbox.InstallDir() + "\\" + Backslashed(name), "viejo: " + name));
  }
}

// archive with its entries in reverse order: the launcher comes last, as in
// the product's own archive, after files a halfway copy would have replaced.
std::optional<std::string> Reversed(const std::string& archive) {
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  if (!zip) return std::nullopt;
  testing_support::ZipWriter writer;
  for (auto entry = zip->entries().rbegin(); entry != zip->entries().rend(); ++entry) {
    Result<ZipEntryStream> stream = zip->OpenEntry(*entry);
    if (!stream) return std::nullopt;
    std::string data;
    uint8_t buffer[65536];
    for (;;) {
      Result<size_t> read = stream->Read(buffer, sizeof buffer);
      if (!read) return std::nullopt;
      if (*read == 0) break;
      data.append(reinterpret_cast<const char*>(buffer), *read);
    }
    writer.Add(entry->name, data);
  }
  std::vector<uint8_t> bytes = writer.Finish();
  return std::string(bytes.begin(), bytes.end());
}

// archive with one more file entry, name holding data, after the others.
std::optional<std::string> WithEntry(const std::string& archive, const std::string& name, const std::string& data) {
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  if (!zip) return std::nullopt;
  testing_support::ZipWriter writer;
  for (const ZipEntry& entry : zip->entries()) {
    Result<ZipEntryStream> stream = zip->OpenEntry(entry);
    if (!stream) return std::nullopt;
    std::string bytes;
    uint8_t buffer[65536];
    for (;;) {
      Result<size_t> read = stream->Read(buffer, sizeof buffer);
      if (!read) return std::nullopt;
      if (*read == 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer), *read);
    }
    writer.Add(entry.name, bytes);
  }
  writer.Add(name, data);
  std::vector<uint8_t> bytes = writer.Finish();
  return std::string(bytes.begin(), bytes.end());
}

// A helper program of the product's own, dest\bin\Ayudante.exe (a copy of
// the holder), running idle: it holds only a file outside the install
// folder, never any of the files the installer replaces.
class IdleHelper {
 public:
  explicit IdleHelper(const Sandbox& sandbox)
      : image_(sandbox.InstallDir() + "\\bin\\Ayudante.exe"),
        copied_(CreateDirectoryW(Widen(sandbox.InstallDir() + "\\bin").c_str(), nullptr) &&
                CopyInto(WindowsPath(MOLVERA_FILE_HOLDER_EXE), image_) &&
                WriteWholeFile(sandbox.root + "\\ayudante.txt", "del ayudante")),
        holder_(FileHolder::Mode::kOpen, sandbox.root + "\\ayudante.txt", "-", 0,
                sandbox.root + "\\ayudante-registro.txt", copied_ ? image_ : "") {}
  bool ready() const { return copied_ && holder_.started() && holder_.WaitReady(); }

 private:
  std::string image_;
  bool copied_;
  FileHolder holder_;
};

// The installed launcher, started from the install folder and kept running
// (the demo program lingers) until the test ends it.
class RunningLauncher {
 public:
  explicit RunningLauncher(const std::string& image) {
    SetEnvironmentVariableW(L"MOLVERA_DEMO_LINGER_MS", L"120000");
    std::wstring command = L"\"" + Widen(image) + L"\"";
    const std::wstring folder = Widen(image.substr(0, image.find_last_of('\\')));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(Widen(image).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &started)) {
      CloseHandle(started.hThread);
      process_.reset(started.hProcess);
      WaitForInputIdle(process_.get(), 2000);
      Sleep(300);
    }
    SetEnvironmentVariableW(L"MOLVERA_DEMO_LINGER_MS", nullptr);
  }
  ~RunningLauncher() { End(); }
  bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  void End() {
    if (running()) TerminateProcess(process_.get(), 0);
    if (process_) WaitForSingleObject(process_.get(), 10000);
  }

 private:
  UniqueKernelHandle process_;
};

// An old file held when the update runs, the hold found before anything is
// replaced: status 1, the copy-failure box naming the file the user has and,
// where the system tells, the program holding it; every old file byte for
// byte what it was, no folder made or removed, no temporary left, the whole
// text in the log on one line. Each row holds its file another way:
// - the update double-clicked while the product is open: the launcher runs
//   from the install folder, beside an idle helper of the product, which
//   holds nothing of the launcher and is not named; once the program is
//   closed, the same installer installs fully;
// - a data file of the product held open without delete sharing from outside
//   the install folder (here by the test itself), while an idle helper runs
//   from the folder: the helper, which holds nothing of the file, is not
//   named. Under Wine nobody is: the holder runs from elsewhere, and there is
//   no Restart Manager (on Windows it names the real holder);
// - a file another program has mapped as a data section, with no handle of
//   it left open: every sharing mode allows it, yet no rename can replace it.
//   The check finds it before anything is written (the copy would have
//   stopped halfway at that file);
// - a data file held open without delete sharing by a program outside the
//   install folder, after the whole budget of about two seconds.
enum class Update { kBuilt, kReversed, kWithData };
enum class Hold { kOpenedByTheTest, kMapped, kRunningLauncher };

struct HeldUpdateCase {
  const char* label;
  Update update;
  Hold hold;
  const char* held;  // below the install folder; nullptr: the archive's first file, the last one reversed
  bool idle_helper;
  const char* holder_line;
  bool waits_whole_budget = false;
  bool installs_once_released = false;
};

class HeldUpdateTest : public ::testing::TestWithParam<HeldUpdateCase> {};

TEST_P(HeldUpdateTest, StopsTheUpdateBeforeAnythingIsReplaced) {
  const HeldUpdateCase& c = GetParam();
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string dest = sandbox.InstallDir();
  if (c.update == Update::kWithData) {
    ASSERT_TRUE(WriteWholeFile(dest + "\\datos.txt", "datos viejos"));
  }
  std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(archive);
  std::optional<std::string> update = c.update == Update::kReversed   ? Reversed(*archive)
                                      : c.update == Update::kWithData ? WithEntry(*archive, "datos.txt", "datos nuevos")
                                                                      : archive;
  ASSERT_TRUE(update);
  std::string installer;
  if (c.update != Update::kBuilt) {
    installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
    ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
    ASSERT_EQ(ReplaceCarriedArchive(installer, *update), "");
  }
  std::string held = c.held ? dest + "\\" + c.held : "";
  if (!c.held) {
    Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive->data()), archive->size()});
    ASSERT_TRUE(zip);
    for (const ZipEntry& entry : zip->entries()) {
      if (!entry.is_directory) {
        held = dest + "\\" + Backslashed(entry.name);
        break;
      }
    }
  }
  std::optional<IdleHelper> helper;
  if (c.idle_helper) {
    helper.emplace(sandbox);
    ASSERT_TRUE(helper->ready());
  }
  const std::map<std::string, std::string> before = Contents(dest);
  const std::vector<std::string> folders_before = ListFolders(dest);

  std::optional<HeldOpen> opened;
  std::optional<FileHolder> mapped;
  std::optional<RunningLauncher> launcher;
  switch (c.hold) {
    case Hold::kOpenedByTheTest:
      opened.emplace(held);
      ASSERT_TRUE(opened->ok());
      break;
    case Hold::kMapped:
      mapped.emplace(FileHolder::Mode::kMap, held, "-", 0, sandbox.root + "\\retencion.txt");
      ASSERT_TRUE(mapped->started()) << "could not start " << MOLVERA_FILE_HOLDER_EXE;
      ASSERT_TRUE(mapped->WaitReady());
      ASSERT_EQ(mapped->Lines(), std::vector<std::string>{"held"});
      break;
    case Hold::kRunningLauncher:
      launcher.emplace(held);
      ASSERT_TRUE(launcher->running());
      break;
  }
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer});
  opened.reset();
  mapped.reset();
  if (launcher) launcher->End();

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(run, detail));
  EXPECT_TRUE(IsHeldFileDetail(detail, held, c.holder_line)) << detail;
  // A hold the check cannot see (under Wine: any but a program's own image)
  // is met by the swap, which puts every old file back; the held file's
  // second name stays while its holder keeps it, for the next run to remove.
  std::map<std::string, std::string> after = Contents(dest);
  after.erase(Slashed(held.substr(dest.size() + 1)) + ".viejo");
  EXPECT_TRUE(after == before) << "files were written";
  EXPECT_EQ(ListFolders(dest), folders_before);
  EXPECT_TRUE(Leftovers(ListTree(dest)).empty());
  // The log keeps the whole text on one line.
  std::string one_line = run.boxes[1].text;
  for (size_t at; (at = one_line.find('\n')) != std::string::npos;) one_line.replace(at, 1, " | ");
  std::optional<std::string> log = ReadWholeFile(sandbox.LogFile());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("ERROR: " + one_line + "\r\n"), std::string::npos) << *log;
  // From the confirmation to the error box.
  const double waited = run.boxes[1].seconds - run.boxes[0].seconds;
  std::printf("confirmation -> error box: %.3f s\n", waited);
  if (c.waits_whole_budget) {
    EXPECT_GE(waited, 1.9);
  }

  if (!c.installs_once_released) return;
  RunResult again = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .executable = installer});
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(again));
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  std::map<std::string, TreeFile> without_helper = tree;
  without_helper.erase("bin/Ayudante.exe");
  ExpectTreeIs(without_helper, ArchiveFiles(*update));
  EXPECT_TRUE(Leftovers(tree).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldUpdateTest,
    ::testing::Values(
        HeldUpdateCase{"ARunningLauncher", Update::kReversed, Hold::kRunningLauncher, "Molvera.exe", true,
                       "\nLo tiene abierto: Sistema Molvera (Molvera.exe).", false, true},
        HeldUpdateCase{"ADataFileBesideAnIdleProgramOfTheFolder", Update::kWithData, Hold::kOpenedByTheTest,
                       "datos.txt", true, ""},
        HeldUpdateCase{"AFileMappedByAnotherProgram", Update::kReversed, Hold::kMapped, nullptr, false, ""},
        HeldUpdateCase{"ADataFileHeldFromOutsideTheFolder", Update::kBuilt, Hold::kOpenedByTheTest,
                       "icono\\molvera.ico", false, "", true}),
    [](const ::testing::TestParamInfo<HeldUpdateCase>& info) { return std::string(info.param.label); });

// Opens the gate of a holder when the confirmation is seen.
void OpenGateAtConfirmation(const Box& box, void* gate) {
  if (box.IsQuestion() && box.text.starts_with("Se va a instalar")) {
    WriteWholeFile(*static_cast<const std::string*>(gate), "ya");
  }
}

// A hold on an old file that ends 400 ms after the confirmation, while the
// installer checks the files, only delays the update.
TEST(HeldFiles, AHoldReleasedWithinTheBudgetStillInstalls) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string gate = sandbox.root + "\\abrir";
  FileHolder holder(sandbox.InstallDir() + "\\app\\index.html", gate, 400, sandbox.root + "\\retencion.txt");
  ASSERT_TRUE(holder.started()) << "could not start " << MOLVERA_FILE_HOLDER_EXE;
  ASSERT_TRUE(holder.WaitReady());
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .on_box = OpenGateAtConfirmation,
                                         .on_box_context = const_cast<std::string*>(&gate)});
  EXPECT_EQ(holder.Wait(30000), std::optional<DWORD>(0));
  const std::vector<std::string> lines = holder.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" ms, gate opened")) << lines[1];

  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(run));
  const double waited = run.boxes[1].seconds - run.boxes[0].seconds;
  std::printf("confirmation -> next question: %.3f s\n", waited);
  EXPECT_GE(waited, 0.35);
  const std::map<std::string, TreeFile> tree = ListTree(sandbox.InstallDir());
  ExpectTreeIs(tree, ReadArchiveListing().files);
  EXPECT_TRUE(Leftovers(tree).empty());
}

// A file taken after the check, while the copy runs, still fails the copy
// there (the check narrows the window, it cannot close it), after the file's
// budget and with the same detail; its temporary does not stay.
TEST(HeldFiles, AFileTakenDuringTheCopyFailsItThereAndLeavesNoTemporary) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOnce(sandbox));
  const std::string dest = sandbox.InstallDir();
  std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(archive);
  std::optional<std::string> large = WithLargeEntry(*archive, kHeldEntry, kHeldEntrySize);
  ASSERT_TRUE(large);
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  ASSERT_EQ(ReplaceCarriedArchive(installer, *large), "");
  large.reset();
  const std::string runtime = dest + "\\node\\node.exe";
  const std::optional<std::string> old_runtime = ReadWholeFile(runtime);
  ASSERT_TRUE(old_runtime);

  // Held from when its temporary appears until long after the installer gives up.
  FileHolder holder(runtime, 60000, sandbox.root + "\\retencion.txt");
  ASSERT_TRUE(holder.started()) << "could not start " << MOLVERA_FILE_HOLDER_EXE;
  ASSERT_TRUE(holder.WaitReady());
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer});

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(run, detail));
  EXPECT_TRUE(IsHeldFileDetail(detail, runtime, "")) << detail;
  const std::vector<std::string> lines = holder.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "held");
  EXPECT_EQ(ReadWholeFile(runtime), old_runtime);
  EXPECT_TRUE(Leftovers(ListTree(dest)).empty());
}

// The name a program gives itself, as the holder line shows it: the
// installer's own version information.
TEST(HeldFiles, AProgramIsNamedByItsVersionInformation) {
  EXPECT_EQ(ProgramName(Widen(BuiltInstaller())), "Instalador de Sistema Molvera");
}

}  // namespace
}  // namespace molvera::e2e

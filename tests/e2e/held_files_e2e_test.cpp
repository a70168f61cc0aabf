// Files that another program holds during the copy, as virus scanners, the
// search indexer and a print bridge that has just stopped do on real PCs: a
// brief hold is waited out and the installation succeeds; a hold that never
// ends fails the copy as it always did, after waiting about two seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/zip_reader.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/tree_check.h"

namespace molvera::e2e {
namespace {

const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";
const std::string kFinishedStart = "¡Listo! Se instaló «Sistema Molvera».";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

std::vector<std::string> Leftovers(const std::map<std::string, TreeFile>& tree) {
  std::vector<std::string> found;
  for (const auto& [name, file] : tree) {
    if (name.ends_with(".nuevo")) found.push_back(name);
  }
  return found;
}

// What an archive puts in the tree, from its central directory.
std::map<std::string, TreeFile> ArchiveFiles(const std::string& archive) {
  std::map<std::string, TreeFile> files;
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  if (!zip) return files;
  for (const ZipEntry& entry : zip->entries()) {
    if (!entry.is_directory) files[entry.name] = TreeFile{entry.uncompressed_size, entry.crc32};
  }
  return files;
}

// The first installation's tree, from the built installer.
void InstallOnce(const Sandbox& sandbox) {
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false});
  ASSERT_EQ(run.exit_code, 0u) << Problems(run);
}

// tests/e2e/file_holder.cpp, started on its own.
class FileHolder {
 public:
  FileHolder(const std::string& file, int hold_ms, const std::string& record) : record_(record) {
    const std::wstring program = Widen(WindowsPath(MOLVERA_FILE_HOLDER_EXE));
    std::wstring command = L"\"" + program + L"\" \"" + Widen(file) + L"\" " + std::to_wstring(hold_ms) + L" \"" +
                           Widen(record) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started)) {
      CloseHandle(started.hThread);
      process_.reset(started.hProcess);
    }
  }

  bool started() const { return process_.valid(); }

  // Waits until the holder watches for the temporary.
  bool WaitReady() const {
    for (int i = 0; i < 3000 && started(); ++i) {
      if (!Lines().empty()) return true;
      Sleep(10);
    }
    return false;
  }

  // The holder's exit status once it ends (nullopt: still running after the wait).
  std::optional<DWORD> Wait(DWORD milliseconds) const {
    if (WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  std::vector<std::string> Lines() const {
    std::optional<std::string> text = ReadWholeFile(record_);
    return text ? CrLfLines(*text) : std::vector<std::string>{};
  }

  ~FileHolder() {
    if (process_.valid() && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 9);
  }

 private:
  std::string record_;
  UniqueKernelHandle process_;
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

  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << Describe(run.boxes.back());
  EXPECT_TRUE(run.boxes[2].text.starts_with(kFinishedStart)) << run.boxes[2].text;
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  ExpectTreeIs(tree, expected);
  EXPECT_TRUE(Leftovers(tree).empty());
}

// When the error box is seen, in system time.
void NoteErrorBox(const Box& box, void* context) {
  if (box.IsError()) GetSystemTimePreciseAsFileTime(static_cast<FILETIME*>(context));
}

double SecondsBetween(const FILETIME& earlier, const FILETIME& later) {
  auto ticks = [](const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
  return (static_cast<double>(ticks(later)) - static_cast<double>(ticks(earlier))) / 1e7;
}

TEST(HeldFiles, AHoldThatNeverEndsFailsTheCopyAsBeforeAfterAboutTwoSeconds) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOnce(sandbox));
  const std::string launcher = sandbox.InstallDir() + "\\Molvera.exe";
  ASSERT_TRUE(WriteWholeFile(launcher, "lanzador viejo"));

  FILETIME error_seen{};
  RunResult run;
  {
    HeldOpen running(launcher);  // a launcher that stays open
    ASSERT_TRUE(running.ok());
    run = RunInstaller(sandbox,
                       {.answers = {Answer::kYes, Answer::kOk}, .on_box = NoteErrorBox, .on_box_context = &error_seen});
  }
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  const Box& error = run.boxes[1];
  ASSERT_TRUE(error.IsError()) << Describe(error);
  ASSERT_TRUE(error.text.starts_with(kCopyFailedBefore) && error.text.ends_with(kCopyFailedAfter)) << error.text;
  const std::string detail =
      error.text.substr(kCopyFailedBefore.size(), error.text.size() - kCopyFailedBefore.size() - kCopyFailedAfter.size());
  // The text of a held file, as before: the system's own words for it.
  const std::string start = "no se pudo reemplazar " + launcher + " por " + launcher + ".nuevo: ";
  EXPECT_TRUE(detail == start + SystemMessage(ERROR_ACCESS_DENIED) || detail == start + SystemMessage(ERROR_SHARING_VIOLATION))
      << detail;

  // The same files as before: the old launcher whole, the new one beside it.
  EXPECT_EQ(ReadWholeFile(launcher), "lanzador viejo");
  const std::map<std::string, TreeFile> tree = ListTree(sandbox.InstallDir());
  ASSERT_TRUE(tree.count("Molvera.exe.nuevo"));
  const TreeFile& shipped = ReadArchiveListing().files.at("Molvera.exe");
  EXPECT_EQ(tree.at("Molvera.exe.nuevo").size, shipped.size);
  EXPECT_EQ(tree.at("Molvera.exe.nuevo").crc32, shipped.crc32);

  // The hold was waited out for the whole bound before the copy failed:
  // from the temporary's last write to the error box.
  WIN32_FILE_ATTRIBUTE_DATA temporary{};
  ASSERT_TRUE(GetFileAttributesExW(Widen(launcher + ".nuevo").c_str(), GetFileExInfoStandard, &temporary));
  const double waited = SecondsBetween(temporary.ftLastWriteTime, error_seen);
  std::printf("temporary written -> error box: %.3f s\n", waited);
  EXPECT_GE(waited, 1.9);
}

}  // namespace
}  // namespace molvera::e2e

// The swap of the new files into place is all or nothing, and what meets it
// from outside is survived: a program that opens a later file in the middle
// of it (the old version comes back whole), a scanner that queues its scans
// (waited out file by file), a scanner that quarantines a fresh file (found
// before anything is replaced), and the running product reading one of its
// files while the copy checks and swaps (never refused).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/tree_check.h"
#include "tests/e2e/support/update_scenario.h"

namespace molvera::e2e {
namespace {

// The built product and generated small files: 2,010 files in all.
const std::string& ArchiveOf2010Files() {
  static const size_t product = ReadArchiveListing().files.size();
  return ArchiveWithModules(product < 2010 ? 2010 - product : 0);
}

std::wstring Quoted(const std::string& text) { return L"\"" + Widen(text) + L"\""; }

// A file's change time (the last rename, for a file renamed into place), in
// 100 ns units since 1601; 0 when it cannot be asked.
long long ChangeTime(const std::string& path) {
  HANDLE file = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILE_BASIC_INFO info{};
  const bool asked = GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info);
  CloseHandle(file);
  return asked ? info.ChangeTime.QuadPart : 0;
}

// ---------------------------------------------------------------------------
// A program that opens a file the swap has not reached yet, sharing nothing,
// and keeps it: that file cannot be replaced, the files before it already
// were. The update fails, and every replaced file is put back.

TEST(UndoableSwap, AFileOpenedInTheMiddleOfTheSwapPutsTheWholeOldVersionBack) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  const std::string& archive = ArchiveOf2010Files();
  ASSERT_FALSE(archive.empty());
  const std::map<std::string, TreeFile> files = ArchiveFiles(archive);
  ASSERT_EQ(files.size(), 2010u);
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, files));
  const std::string installer = InstallerCarrying(sandbox, archive);
  ASSERT_FALSE(installer.empty());
  const std::map<std::string, std::string> before = EveryFile(dest);
  const std::vector<std::string> folders_before = ListFolders(dest);

  // Once the first generated file is in place, the product's bridge
  // configuration, which comes after all of them, is opened and kept.
  const std::string first = dest + "\\" + Backslashed(ModuleName(0));
  const std::string later = dest + "\\puente\\puente.json";
  const std::string stop = sandbox.root + "\\fin";
  StandIn opener(MOLVERA_LATE_OPENER_EXE,
                 Quoted(first + ".nuevo") + L" " + Quoted(later) + L" " + Quoted(sandbox.root + "\\abre.txt") + L" " +
                     Quoted(stop),
                 sandbox.root + "\\abre.txt");
  ASSERT_TRUE(opener.WaitReady()) << "could not start " << MOLVERA_LATE_OPENER_EXE;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk},
                                         .executable = installer,
                                         .box_timeout = std::chrono::seconds(120)});
  const std::vector<std::string> lines = opener.Lines();
  WriteWholeFile(stop, "fin");
  EXPECT_EQ(opener.Wait(10000), std::optional<DWORD>(0));
  ASSERT_GE(lines.size(), 2u);
  ASSERT_EQ(lines[1], "held, its temporary still there") << "the opener came too late to meet the swap";

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailed(run, detail));
  EXPECT_TRUE(detail.starts_with("no se pudo reemplazar " + later + ": ")) << detail;
  std::printf("confirmation -> failure box: %.3f s\n", run.boxes[1].seconds - run.boxes[0].seconds);
  // Byte for byte the old version: no file of the new one, no temporary, no
  // backup but the held file's own. A backup is a second name of the old
  // file, which the opener holds sharing nothing: no system lets that name
  // go while it is held (the next run removes it).
  std::map<std::string, std::string> after = EveryFile(dest);
  for (auto it = after.begin(); it != after.end();) {
    const bool held_backup = it->first.starts_with("puente/puente.json.") && it->second == before.at("puente/puente.json");
    if (held_backup) std::printf("left beside the held file: %s\n", it->first.c_str());
    it = held_backup ? after.erase(it) : std::next(it);
  }
  const std::vector<std::string> changed = ChangedFiles(before, after);
  EXPECT_TRUE(changed.empty()) << changed.size() << " files differ from the old version, among them "
                               << JoinedNames({changed.begin(), changed.begin() + std::min<size_t>(changed.size(), 8)});
  EXPECT_EQ(ListFolders(dest), folders_before);
}

// ---------------------------------------------------------------------------
// A scanner that queues its scans, 3 s each: the files are taken one after
// another, most of them after the check before the swap asked about them,
// some in the middle of the swap. Each is waited out as a scan.

TEST(UndoableSwap, AScannerThatTakesTheFreshFilesOneAfterAnotherIsWaitedOut) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  const ArchiveListing listing = ReadArchiveListing();
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, listing.files));

  const std::string stop = sandbox.root + "\\fin";
  StandIn scanner(MOLVERA_QUEUEING_SCANNER_EXE,
                  Quoted(dest) + L" 3000 " + Quoted(sandbox.root + "\\escaneo.txt") + L" " + Quoted(stop),
                  sandbox.root + "\\escaneo.txt");
  ASSERT_TRUE(scanner.WaitReady()) << "could not start " << MOLVERA_QUEUEING_SCANNER_EXE;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .box_timeout = std::chrono::seconds(150),
                                         .exit_timeout = std::chrono::seconds(150)});
  WriteWholeFile(stop, "fin");
  EXPECT_EQ(scanner.Wait(60000), std::optional<DWORD>(0)) << "the scanner did not end";
  size_t held = 0;
  for (const std::string& line : scanner.Lines()) held += line.starts_with("held ");
  std::printf("the scanner held %zu of %zu temporaries in turn\n", held, listing.files.size());
  if (run.boxes.size() >= 2) std::printf("confirmation -> next box: %.3f s\n", run.boxes[1].seconds - run.boxes[0].seconds);
  // More than one in turn: the later ones were taken after the copy's first look.
  EXPECT_GE(held, 2u);

  ASSERT_NO_FATAL_FAILURE(ExpectUpdated(run));
  ExpectTreeIs(ListTree(dest), listing.files);
}

// ---------------------------------------------------------------------------
// A scanner that quarantines one fresh file after its close: the temporary
// is gone before the swap. Nothing is replaced, and the user is told that
// another program took the new file.

TEST(UndoableSwap, AQuarantinedTemporaryIsFoundBeforeAnythingIsReplaced) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  // A large runtime last keeps the copy staging well after the first file closed.
  std::optional<std::string> carried = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(carried);
  std::optional<std::string> archive = WithLargeEntry(*carried, "node/node.exe", 32ull << 20);
  ASSERT_TRUE(archive);
  const std::map<std::string, TreeFile> files = ArchiveFiles(*archive);
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, files));
  const std::string installer = InstallerCarrying(sandbox, *archive);
  ASSERT_FALSE(installer.empty());
  const std::map<std::string, std::string> before = EveryFile(dest);
  const std::vector<std::string> folders_before = ListFolders(dest);

  const std::string taken = dest + "\\puente\\spooler.exe";
  StandIn quarantine(MOLVERA_QUARANTINE_EXE, Quoted(taken) + L" " + Quoted(sandbox.root + "\\cuarentena.txt"),
                     sandbox.root + "\\cuarentena.txt");
  ASSERT_TRUE(quarantine.WaitReady()) << "could not start " << MOLVERA_QUARANTINE_EXE;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer});
  EXPECT_EQ(quarantine.Wait(10000), std::optional<DWORD>(0));
  const std::vector<std::string> lines = quarantine.Lines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[1], "quarantined");

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailed(run, detail));
  EXPECT_EQ(detail, "no se pudo colocar " + taken + ": otro programa (por ejemplo, el antivirus) quitó el archivo nuevo");
  const std::vector<std::string> changed = ChangedFiles(before, EveryFile(dest));
  EXPECT_TRUE(changed.empty()) << JoinedNames(changed);
  EXPECT_EQ(ListFolders(dest), folders_before);
}

// ---------------------------------------------------------------------------
// The running product reads app\index.html over and over while it is
// updated, twice in a row, sharing reading only, or reading and
// writing as fopen does: none of its opens is refused while the copy stages
// and asks whether the old files can be replaced.

struct ReaderCase {
  const char* label;
  const wchar_t* sharing;
};

class ProductReadingItsFile : public testing::TestWithParam<ReaderCase> {};

TEST_P(ProductReadingItsFile, IsNeverRefused) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  const ArchiveListing listing = ReadArchiveListing();
  ASSERT_TRUE(listing.files.count("app/index.html"));
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, listing.files));

  const std::string stop = sandbox.root + "\\fin";
  StandIn reader(MOLVERA_PRODUCT_READER_EXE,
                 Quoted(dest + "\\app\\index.html") + L" " + GetParam().sharing + L" " +
                     Quoted(sandbox.root + "\\lector.txt") + L" " + Quoted(stop),
                 sandbox.root + "\\lector.txt");
  ASSERT_TRUE(reader.WaitReady()) << "could not start " << MOLVERA_PRODUCT_READER_EXE;
  // The moment each update renamed the new file into place: its change time.
  std::vector<long long> renamed_at;
  for (int update = 0; update < 2; ++update) {
    RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false});
    ASSERT_NO_FATAL_FAILURE(ExpectUpdated(run)) << "update " << update + 1;
    renamed_at.push_back(ChangeTime(dest + "\\app\\index.html"));
  }
  WriteWholeFile(stop, "fin");
  EXPECT_EQ(reader.Wait(30000), std::optional<DWORD>(0)) << "the reader did not end";
  const std::vector<std::string> lines = reader.Lines();
  ASSERT_GE(lines.size(), 2u);
  std::string refusals;
  size_t at_the_rename = 0, elsewhere = 0;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].starts_with("at ")) {
      refusals += lines[i] + "\n";
      continue;
    }
    const long long time = std::atoll(lines[i].c_str() + 3);
    bool by_the_rename = false;
    for (long long renamed : renamed_at) by_the_rename = by_the_rename || std::llabs(time - renamed) < 200000;  // 20 ms
    ++(by_the_rename ? at_the_rename : elsewhere);
  }
  std::printf("reader: %s\n%s", lines[1].c_str(), refusals.c_str());
  std::printf("refusals within 20 ms of the file's own rename: %zu, at other moments: %zu\n", at_the_rename, elsewhere);
  // Whatever renames a file holds it for deleting for an instant, and an
  // open that does not share deleting is refused in that instant: the
  // rename's own moment is told apart here, and a file kept held after its
  // rename has a test of its own (below). Everywhere else, never refused.
  EXPECT_EQ(elsewhere, 0u) << lines[1] << "\n" << refusals;
  ExpectTreeIs(ListTree(dest), listing.files);
}

// A file the swap has renamed into place is the product's at once: read 10
// ms after its rename while the swap of the others goes on, it opens.
TEST(UndoableSwap, AFileRenamedIntoPlaceOpensWhileTheSwapGoesOn) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  const size_t product = ReadArchiveListing().files.size();
  const std::string& archive = ArchiveWithModules(product < 1000 ? 1000 - product : 0);
  ASSERT_FALSE(archive.empty());
  const std::map<std::string, TreeFile> files = ArchiveFiles(archive);
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, files));
  const std::string installer = InstallerCarrying(sandbox, archive);
  ASSERT_FALSE(installer.empty());

  const std::string first = dest + "\\" + Backslashed(ModuleName(0));
  StandIn reader(MOLVERA_LATE_OPENER_EXE,
                 L"--read " + Quoted(first + ".nuevo") + L" " + Quoted(first) + L" " + Quoted(sandbox.root + "\\lee.txt"),
                 sandbox.root + "\\lee.txt");
  ASSERT_TRUE(reader.WaitReady()) << "could not start " << MOLVERA_LATE_OPENER_EXE;
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .executable = installer,
                                         .box_timeout = std::chrono::seconds(120)});
  reader.Wait(30000);
  const std::vector<std::string> lines = reader.Lines();
  ASSERT_GE(lines.size(), 2u);
  std::printf("reader: %s\n", lines[1].c_str());
  ASSERT_NO_FATAL_FAILURE(ExpectUpdated(run));
  EXPECT_EQ(lines[1], "opened") << "the file renamed into place stayed held while the swap went on";
  ExpectTreeIs(ListTree(dest), files);
}

INSTANTIATE_TEST_SUITE_P(UndoableSwap, ProductReadingItsFile,
                         testing::Values(ReaderCase{"SharingRead", L"read"},
                                         ReaderCase{"SharingReadAndWrite", L"readwrite"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace molvera::e2e

// The installer under faults of its surroundings: a disk without room for
// the copy, a data folder it cannot write, an install folder deeper than
// MAX_PATH, and being killed in the middle of a large file. Nothing that was
// there before may be lost, and a failure is never silent.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/tree_check.h"
#include "tests/e2e/support/unix_host.h"
#include "tests/support/dialog_boxes_windows.h"

namespace molvera::e2e {
namespace {

const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";
const std::string kFinishedStart = "¡Listo! Se instaló «Sistema Molvera».";
const std::regex kStamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )");
constexpr uint64_t kPage = 4096;

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// A fresh sandbox, also when an interrupted run left a file system mounted in it.
Sandbox FreshSandbox() {
  Sandbox sandbox = NewSandbox();
  if (UnmountBelow(sandbox.root)) sandbox = NewSandbox();
  return sandbox;
}

uint64_t Pages(uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

std::vector<std::string> LogLines(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path);
  return text ? CrLfLines(*text) : std::vector<std::string>{};
}

// The detail of a copy-failure box, or nullopt when the box is not one.
std::optional<std::string> CopyFailureDetail(const Box& box) {
  if (!box.IsError() || !box.text.starts_with(kCopyFailedBefore) || !box.text.ends_with(kCopyFailedAfter)) {
    return std::nullopt;
  }
  return box.text.substr(kCopyFailedBefore.size(),
                         box.text.size() - kCopyFailedBefore.size() - kCopyFailedAfter.size());
}

// The run answered Yes and then OK and failed the copy: status 1 after the
// confirmation and the copy-failure box, whose detail goes to detail.
void ExpectCopyFailure(const RunResult& run, std::string& detail) {
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u);
  std::optional<std::string> found = CopyFailureDetail(run.boxes[1]);
  ASSERT_TRUE(found) << Describe(run.boxes[1]);
  detail = *found;
}

// Writes into path until the disk is full, then gives back `spare` bytes.
// Returns the bytes that stay written.
uint64_t FillDisk(const std::string& path, uint64_t spare) {
  UniqueKernelHandle file(
      CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  std::string block(64 * 1024, 'r');
  uint64_t total = 0;
  DWORD wrote = 0;
  while (WriteFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &wrote, nullptr) && wrote > 0) {
    total += wrote;
  }
  total = total > spare ? total - spare : 0;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(total);
  SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN);
  SetEndOfFile(file.get());
  return total;
}

// ---------------------------------------------------------------------------
// A disk without room for the copy: asked before anything is written.

// The detail when the new files do not fit beside the old ones.
const std::regex kNoRoom(R"(^no hay espacio suficiente en el disco: hacen falta (\d[\d.]*,\d) MB y hay (\d[\d.]*,\d) MB libres$)");

// bytes in MB of 1,048,576 bytes to the tenth below, as the detail shows free space.
std::string MegabytesDown(uint64_t bytes) {
  const uint64_t tenths = bytes * 10 / (1 << 20);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

uint64_t FreeBytes(const std::string& folder) {
  ULARGE_INTEGER free{};
  return GetDiskFreeSpaceExW(Widen(folder + "\\").c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

class DiskFull : public testing::Test {
 protected:
  void SetUp() override {
    listing_ = ReadArchiveListing();
    ASSERT_GE(listing_.order.size(), 3u) << "the build's archive listing is missing";
    sandbox_ = FreshSandbox();
  }

  // A tmpfs of that many pages over folder (LOCALAPPDATA unless told).
  void MountSmall(uint64_t pages, std::string folder = "", const std::string& more = "") {
    if (folder.empty()) folder = sandbox_.local_app_data;
    mount_.emplace(Mount::Tmpfs(folder, "size=" + std::to_string(pages * kPage / 1024) + "k" + more));
    ASSERT_FALSE(mount_->wrong_setup()) << mount_->error();
    if (!mount_->ok()) GTEST_SKIP() << "cannot mount a small file system here: " << mount_->error();
  }

  // Pages for the whole tree, with the margin the copy asks for besides.
  uint64_t PagesToInstall() const {
    uint64_t pages = (2u << 20) / kPage;
    for (const auto& [name, file] : listing_.files) pages += Pages(file.size);
    return pages;
  }

  ArchiveListing listing_;
  Sandbox sandbox_;
  std::optional<Mount> mount_;
};

TEST_F(DiskFull, RoomForPartOfTheProgramIsToldBeforeAnythingIsWritten) {
  // Room for the first two entries and half of the third.
  const auto& order = listing_.order;
  const uint64_t pages = Pages(listing_.files[order[0]].size) + Pages(listing_.files[order[1]].size) +
                         Pages(listing_.files[order[2]].size) / 2;
  MountSmall(pages);
  if (HasFatalFailure() || IsSkipped()) return;
  const uint64_t free = FreeBytes(sandbox_.local_app_data);

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kOk}}), detail));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(detail, match, kNoRoom)) << detail;
  EXPECT_EQ(match[2].str(), MegabytesDown(free)) << detail;
  std::printf("detail: %s\n", detail.c_str());
  // Nothing at all was written: no file, no folder.
  EXPECT_TRUE(ListTree(sandbox_.local_app_data).empty());
  EXPECT_TRUE(ListFolders(sandbox_.local_app_data).empty());

  std::vector<std::string> lines = LogLines(sandbox_.LogFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_search(lines[0], kStamp)) << lines[0];
  EXPECT_NE(lines[0].find("ERROR: No se pudieron copiar"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(detail), std::string::npos) << lines[0];
}

TEST_F(DiskFull, NoRoomForAnotherFolderOrFileLeavesNothing) {
  // Inodes for the mount's root, KALDEN, Molvera and the files before the
  // first entry in a folder of its own: bytes enough, names short.
  const auto& order = listing_.order;
  size_t first_nested = 0;
  while (first_nested < order.size() && order[first_nested].find('/') == std::string::npos) ++first_nested;
  ASSERT_LT(first_nested, order.size()) << "the archive has no entry in a folder";
  MountSmall(1024, "", ",nr_inodes=" + std::to_string(3 + first_nested));
  if (HasFatalFailure() || IsSkipped()) return;

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kOk}}), detail));
  // The system's own words, naming the folder or the temporary that found no room.
  const std::string dest = sandbox_.InstallDir();
  static const std::regex form(R"(^no se pudo crear (la carpeta|el archivo) (.+): (.+)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(detail, match, form)) << detail;
  EXPECT_TRUE(match[2].str().starts_with(dest + "\\")) << detail;
  EXPECT_EQ(match[3].str(), SystemMessage(ERROR_DISK_FULL));
  std::printf("detail: %s\n", detail.c_str());
  EXPECT_TRUE(ListTree(sandbox_.local_app_data).empty());
  // Only the folder above the install folder stays, where the log goes.
  EXPECT_EQ(ListFolders(sandbox_.local_app_data), std::vector<std::string>{"KALDEN"});
}

TEST_F(DiskFull, AFullDataFolderLeavesLoggingSilent) {
  // The log's folder on a disk of its own, full before the installer starts.
  MountSmall(16, sandbox_.data_dir);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string filler = sandbox_.data_dir + "\\relleno.bin";
  ASSERT_GT(FillDisk(filler, 0), 0u);
  ASSERT_EQ(FreeBytes(sandbox_.data_dir), 0u);

  RunResult run = RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  for (const Box& box : run.boxes) EXPECT_TRUE(box.IsQuestion()) << Describe(box);
  ExpectTreeIs(ListTree(sandbox_.InstallDir()), listing_.files);
  // The line found no room: at most an empty file.
  EXPECT_EQ(ReadWholeFile(sandbox_.LogFile()).value_or(""), "");
  RemoveFile(filler);
}

TEST_F(DiskFull, ReinstallOnAFullDiskLeavesTheOldTreeWhole) {
  MountSmall(PagesToInstall() + 64);
  if (HasFatalFailure() || IsSkipped()) return;
  RunOptions first{.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false};
  ASSERT_EQ(RunInstaller(sandbox_, first).exit_code, 0u);
  const std::string dest = sandbox_.InstallDir();
  // An older launcher, so that a replacement would show.
  ASSERT_TRUE(WriteWholeFile(dest + "\\Molvera.exe", std::string(100 * 1024, 'v')));
  const std::map<std::string, TreeFile> before = ListTree(dest);

  // Half of the first entry fits, no more.
  const uint64_t spare = Pages(listing_.files[listing_.order[0]].size) / 2 * kPage;
  ASSERT_GT(FillDisk(sandbox_.local_app_data + "\\relleno.bin", spare), 0u);
  const uint64_t free = FreeBytes(sandbox_.local_app_data);

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kOk}}), detail));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(detail, match, kNoRoom)) << detail;
  EXPECT_EQ(match[2].str(), MegabytesDown(free)) << detail;
  ExpectTreeIs(ListTree(dest), before);
  EXPECT_EQ(LogLines(sandbox_.LogFile()).size(), 3u);  // the first run's two, the failure's one
}

// ---------------------------------------------------------------------------
// A data folder that cannot be written: logging stays silent.

enum class ReadOnlyKind { kEmpty, kWithEarlierLog };

struct ReadOnlyCase {
  const char* label;
  ReadOnlyKind kind;
};

class ReadOnlyDataFolder : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyDataFolder, InstallSucceedsWithoutAWordAboutTheLog) {
  Sandbox sandbox = FreshSandbox();
  const std::string earlier = "2024-01-02 03:04:05  Archivos copiados a C:\\antes\r\n";
  std::optional<Mount> mount;
  if (GetParam().kind == ReadOnlyKind::kEmpty) {
    mount.emplace(Mount::Tmpfs(sandbox.data_dir, "ro,size=64k"));
  } else {
    ASSERT_TRUE(MakeFolders(sandbox.data_dir + "\\logs"));
    ASSERT_TRUE(WriteWholeFile(sandbox.LogFile(), earlier));
    mount.emplace(Mount::ReadOnlyBind(sandbox.data_dir));
  }
  if (!mount->ok()) GTEST_SKIP() << "cannot mount a read-only file system here: " << mount->error();
  // Even root cannot write there.
  ASSERT_FALSE(WriteWholeFile(sandbox.data_dir + "\\prueba.txt", "x"));

  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  for (const Box& box : run.boxes) EXPECT_TRUE(box.IsQuestion()) << Describe(box);
  EXPECT_TRUE(run.boxes[2].text.starts_with(kFinishedStart)) << run.boxes[2].text;

  const ArchiveListing listing = ReadArchiveListing();
  ExpectTreeIs(ListTree(sandbox.InstallDir()), listing.files);
  if (GetParam().kind == ReadOnlyKind::kEmpty) {
    EXPECT_TRUE(ListTree(sandbox.data_dir).empty());
    EXPECT_TRUE(ListFolders(sandbox.data_dir).empty());
  } else {
    EXPECT_EQ(ReadWholeFile(sandbox.LogFile()), earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadOnlyDataFolder,
                         testing::Values(ReadOnlyCase{"Empty", ReadOnlyKind::kEmpty},
                                         ReadOnlyCase{"WithEarlierLog", ReadOnlyKind::kWithEarlierLog}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadOnlyDataFolderOnFailure, TheErrorBoxStillComesAndTheExitIsOne) {
  Sandbox sandbox = FreshSandbox();
  // A first installation logs under LOCALAPPDATA; the second one gets a read-only data folder.
  ASSERT_EQ(RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .set_data_dir = false,
                                   .print_boxes = false})
                .exit_code,
            0u);
  Mount mount = Mount::Tmpfs(sandbox.data_dir, "ro,size=64k");
  if (!mount.ok()) GTEST_SKIP() << "cannot mount a read-only file system here: " << mount.error();

  RunResult run;
  {
    HeldOpen running(sandbox.InstallDir() + "\\Molvera.exe");
    ASSERT_TRUE(running.ok());
    run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}});
  }
  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(run, detail));
  EXPECT_TRUE(ListTree(sandbox.data_dir).empty());
}

// ---------------------------------------------------------------------------
// An install folder deeper than MAX_PATH.

// Makes every folder of a long absolute path through the long form.
bool MakeLongFolders(const std::string& path) {
  const std::wstring wide = L"\\\\?\\" + Widen(path);
  for (size_t i = 7; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == L'\\') CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(LongInstallFolder, DeeperThanMaxPathInstallsTheWholeTree) {
  Sandbox sandbox = FreshSandbox();
  std::string deep = sandbox.local_app_data;
  while (deep.size() < 300) deep += "\\carpeta con un nombre bastante largo para pasar el límite";
  const std::string dest = deep + "\\KALDEN\\Molvera";
  const std::string data = deep + "\\Datos";
  ASSERT_GT(dest.size(), 260u);
  ASSERT_TRUE(MakeLongFolders(deep));
  std::printf("install folder: %zu characters\n", dest.size());

  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .set_data_dir = false,
                                         .environment = {{"LOCALAPPDATA", deep}, {"KALDEN_DATA_DIR", data}}});
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_NE(run.boxes[0].text.find(dest), std::string::npos) << run.boxes[0].text;
  // It works: a failure here would have to be the error box with a clear detail.
  ASSERT_EQ(run.boxes.size(), 3u) << Describe(run.boxes.back());
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(run.boxes[2].text.starts_with(kFinishedStart)) << run.boxes[2].text;

  const std::string long_dest = "\\\\?\\" + dest;
  const std::map<std::string, TreeFile> tree = ListTree(long_dest);
  ExpectTreeIs(tree, ReadArchiveListing().files);
  EXPECT_TRUE(Leftovers(tree).empty());
  std::vector<std::string> lines = LogLines("\\\\?\\" + data + "\\logs\\instalador.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(21), "Reemplazando los archivos en " + dest);
  EXPECT_EQ(lines[1].substr(21), "Archivos copiados a " + dest);
  RemoveTree(long_dest);
}

// ---------------------------------------------------------------------------
// Killed in the middle of a large entry.

constexpr uint64_t kLargeEntrySize = 256ull << 20;
constexpr const char* kLargeEntry = "node/node.exe";
constexpr UINT kKilledStatus = 77;

// Watches the large entry's file and its temporary and kills the installer
// once a part of the entry, but not all, is on disk in either of them.
struct Killer {
  std::string target;
  HANDLE process = nullptr;
  std::thread watcher;
  std::atomic<uint64_t> size_at_kill{0};
  std::atomic<bool> killed{false};

  static HWND BoxOfCaption() {
    return testing_support::FindDialog([](HWND window) { return testing_support::WindowText(window) == kCaption; });
  }

  // Called with the confirmation box, before it is answered.
  void Arm() {
    DWORD pid = 0;
    if (HWND box = BoxOfCaption()) GetWindowThreadProcessId(box, &pid);
    if (pid) process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return;
    watcher = std::thread([this] {
      const std::wstring paths[] = {Widen(target + ".nuevo"), Widen(target)};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (std::chrono::steady_clock::now() < deadline && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        for (const std::wstring& path : paths) {
          WIN32_FILE_ATTRIBUTE_DATA data;
          if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
          const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
          if (size >= kLargeEntrySize / 8 && size < kLargeEntrySize) {
            TerminateProcess(process, kKilledStatus);
            size_at_kill = size;
            killed = true;
            return;
          }
        }
        Sleep(1);
      }
    });
  }

  ~Killer() {
    if (watcher.joinable()) watcher.join();
    if (process) CloseHandle(process);
  }
};

TEST(KilledDuringALargeEntry, TheOldFileStaysWholeAndTheNextRunFinishes) {
  Sandbox sandbox = FreshSandbox();
  // The installed tree the user has, from the built installer.
  ASSERT_EQ(RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false})
                .exit_code,
            0u);
  const std::string dest = sandbox.InstallDir();
  const std::string target = dest + "\\" + Backslashed(kLargeEntry);
  const std::optional<std::string> old_file = ReadWholeFile(target);
  ASSERT_TRUE(old_file);

  // A newer installer whose runtime is large.
  std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(archive);
  std::optional<std::string> large = WithLargeEntry(*archive, kLargeEntry, kLargeEntrySize);
  ASSERT_TRUE(large);
  archive.reset();
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  const std::string replaced = ReplaceCarriedArchive(installer, *large);
  ASSERT_EQ(replaced, "");
  std::printf("installer with a %llu-byte entry: %zu-byte archive\n", static_cast<unsigned long long>(kLargeEntrySize),
              large->size());
  large.reset();

  Killer killer{.target = target};
  RunOptions options{.answers = {Answer::kYes}, .executable = installer};
  options.on_box = [](const Box& box, void* context) {
    if (box.text.starts_with("Se va a instalar")) static_cast<Killer*>(context)->Arm();
  };
  options.on_box_context = &killer;
  options.exit_timeout = std::chrono::milliseconds(120000);
  RunResult run = RunInstaller(sandbox, options);
  ASSERT_TRUE(killer.process) << "the installer's process was not found from its box";
  if (killer.watcher.joinable()) killer.watcher.join();
  ASSERT_TRUE(killer.killed) << "the large entry was never seen half written\n" << Problems(run);
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, kKilledStatus);
  EXPECT_EQ(run.boxes.size(), 1u);
  std::printf("killed with %llu of %llu bytes written\n", static_cast<unsigned long long>(killer.size_at_kill.load()),
              static_cast<unsigned long long>(kLargeEntrySize));

  // The old runtime is whole; the half-written new one is only the temporary.
  std::optional<std::string> after = ReadWholeFile(target);
  ASSERT_TRUE(after) << "the runtime is gone";
  EXPECT_EQ(after->size(), old_file->size());
  EXPECT_TRUE(*after == *old_file) << "the runtime is not the one that was there before";
  after.reset();
  std::optional<std::string> partial = ReadWholeFile(target + ".nuevo");
  ASSERT_TRUE(partial);
  EXPECT_LT(partial->size(), kLargeEntrySize);
  partial.reset();

  // Running the installer again finishes the job and leaves no temporary.
  RunResult again = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .print_boxes = false});
  EXPECT_EQ(again.exit_code, 0u) << Problems(again);
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  ExpectTreeIs(tree, ReadArchiveListing().files);
  EXPECT_TRUE(Leftovers(tree).empty());
}

}  // namespace
}  // namespace molvera::e2e

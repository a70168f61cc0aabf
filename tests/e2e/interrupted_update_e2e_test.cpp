// An update that stops before it is done leaves the product as it was: a
// damaged entry at the end of the archive, a disk without room for the new
// files beside the old ones or filled by another program meanwhile, the
// installer killed while it writes them, the product started meanwhile, a
// virus scanner that keeps a fresh file. After each of them the tree is the
// whole old version (the new one only in ".nuevo" temporaries, and none of
// those when the installer could end on its own), and the next run installs
// fully.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/archive/zip_reader.h"
#include "tests/e2e/support/copy_outcome.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/stand_in_process.h"
#include "tests/e2e/support/tree_check.h"
#include "tests/e2e/support/unix_host.h"
#include "tests/support/dialog_boxes_windows.h"
#include "tests/support/zip_writer.h"

namespace molvera::e2e {
namespace {

using copy_outcome::Problems;
using copy_outcome::ExpectCopyFailure;
using copy_outcome::ExpectInstalled;
using copy_outcome::IsHeldFileDetail;

constexpr const char* kRuntime = "node/node.exe";
constexpr uint64_t kMiB = 1 << 20;
// A runtime this large makes the copy take long enough to be caught in the
// middle, and the sizes in a detail about space tell MB from MiB.
constexpr uint64_t kLargeRuntimeSize = 64 * kMiB;

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Every file under root with its bytes, temporaries aside.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, file] : ListTree(root)) {
    if (!name.ends_with(".nuevo")) contents[name] = ReadWholeFile(root + "\\" + Backslashed(name)).value_or("?");
  }
  return contents;
}

// The file entries' names, in the archive's order.
std::vector<std::string> ArchiveOrder(const std::string& archive) {
  std::vector<std::string> names;
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  if (!zip) return names;
  for (const ZipEntry& entry : zip->entries()) {
    if (!entry.is_directory) names.push_back(entry.name);
  }
  return names;
}

// An installation to update, as an older release left it: every file of the
// built installer's archive, each with older contents, so that any
// replacement shows.
void InstallOlderRelease(const Sandbox& sandbox) {
  const ArchiveListing listing = ReadArchiveListing();
  ASSERT_FALSE(listing.order.empty()) << "the build's archive listing is missing";
  for (const std::string& name : listing.order) {
    const std::string path = sandbox.InstallDir() + "\\" + Backslashed(name);
    ASSERT_TRUE(MakeFolders(path.substr(0, path.find_last_of('\\')))) << path;
    ASSERT_TRUE(WriteWholeFile(path, "viejo: " + name)) << path;
  }
}

// A copy of the built installer in the sandbox's downloads that carries archive.
std::string NewerInstaller(const Sandbox& sandbox, const std::string& archive) {
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
  if (!CopyInto(BuiltInstaller(), installer)) return "";
  const std::string replaced = ReplaceCarriedArchive(installer, archive);
  if (!replaced.empty()) {
    ADD_FAILURE() << replaced;
    return "";
  }
  return installer;
}

// The built archive with a runtime of kLargeRuntimeSize bytes, made once;
// empty when it cannot be made.
const std::string& ArchiveWithLargeRuntime() {
  static const std::string made = [] {
    std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
    std::optional<std::string> large = archive ? WithLargeEntry(*archive, kRuntime, kLargeRuntimeSize) : std::nullopt;
    return large.value_or("");
  }();
  return made;
}

std::string ReadEntry(const ZipArchive& zip, const ZipEntry& entry) {
  Result<ZipEntryStream> stream = zip.OpenEntry(entry);
  if (!stream) return "";
  std::string data;
  uint8_t buffer[65536];
  for (;;) {
    Result<size_t> read = stream->Read(buffer, sizeof buffer);
    if (!read || *read == 0) break;
    data.append(reinterpret_cast<const char*>(buffer), *read);
  }
  return data;
}

// Every temporary below folder (relative, '\' separators).
void FindTemporaries(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& found) {
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> folders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders.push_back(child);
    } else if (name.ends_with(L".nuevo")) {
      found.push_back(child);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& child : folders) FindTemporaries(root, child, found);
}

bool AnyTemporary(const std::string& folder) {
  std::vector<std::wstring> found;
  FindTemporaries(Widen(folder), L"", found);
  return !found.empty();
}

// The size of a file, 0 when it is missing.
uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Watches the disk from the test while the installer copies: from the
// confirmation on (RunOptions::on_box), once `moment` holds, `act` runs once
// with the installer's process.
class DuringTheCopy {
 public:
  DuringTheCopy(std::function<bool()> moment, std::function<void(HANDLE)> act)
      : moment_(std::move(moment)), act_(std::move(act)) {}
  ~DuringTheCopy() { Join(); }

  void Hook(RunOptions& options) {
    options.on_box = [](const Box& box, void* self) {
      if (box.text.starts_with("Se va a instalar")) static_cast<DuringTheCopy*>(self)->Arm();
    };
    options.on_box_context = this;
  }
  void Join() {
    if (watcher_.joinable()) watcher_.join();
  }
  bool armed() const { return process_.valid(); }
  bool acted() const { return acted_; }

 private:
  // Called with the confirmation box, before it is answered.
  void Arm() {
    DWORD pid = 0;
    if (HWND box = testing_support::FindDialog(
            [](HWND window) { return testing_support::WindowText(window) == kCaption; })) {
      GetWindowThreadProcessId(box, &pid);
    }
    if (pid) process_.reset(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process_) return;
    watcher_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
      while (std::chrono::steady_clock::now() < deadline && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        if (moment_()) {
          act_(process_.get());
          acted_ = true;
          return;
        }
        Sleep(1);
      }
    });
  }

  std::function<bool()> moment_;
  std::function<void(HANDLE)> act_;
  UniqueKernelHandle process_;
  std::thread watcher_;
  std::atomic<bool> acted_{false};
};

// ---------------------------------------------------------------------------
// A damaged entry at the end of the archive, after the entries of a folder
// the update brings: found only once the entry's data has been read, after
// everything before it was written.

TEST(InterruptedUpdate, ADamagedLastEntryLeavesEveryOldFileAndNoNewFolder) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string dest = sandbox.InstallDir();

  std::optional<std::string> carried = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(carried);
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(carried->data()), carried->size()});
  ASSERT_TRUE(zip);
  testing_support::ZipWriter writer;
  for (const ZipEntry& entry : zip->entries()) writer.Add(entry.name, ReadEntry(*zip, entry));
  writer.Add("plantillas/etiquetas/envios.json", "{\"ancho\": 100, \"alto\": 150}");
  writer.Add("plantillas/etiquetas/precios.json", "{\"ancho\": 50, \"alto\": 30}");
  writer.Add("plantillas/fuentes/codigo.ttf", std::string(300 * 1024, 'f'));
  std::vector<uint8_t> bytes = writer.Finish();
  // The last entry's CRC-32, in its local and its central header, no longer
  // matches its data.
  const testing_support::ZipLayout& last = writer.layout().back();
  const uint32_t wrong = testing_support::Crc32(std::string(300 * 1024, 'f')) ^ 0x00010000u;
  testing_support::PutU32(bytes, last.local_header + 14, wrong);
  testing_support::PutU32(bytes, last.central_header + 16, wrong);
  const std::string installer = NewerInstaller(sandbox, std::string(bytes.begin(), bytes.end()));
  ASSERT_FALSE(installer.empty());

  const std::map<std::string, std::string> before = Contents(dest);
  const std::vector<std::string> folders_before = ListFolders(dest);
  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(
      RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer}), detail));
  EXPECT_EQ(detail, "el archivo plantillas/fuentes/codigo.ttf del paquete está dañado: error de suma de verificación "
                    "(CRC-32)");
  EXPECT_TRUE(Contents(dest) == before) << "old files were replaced";
  EXPECT_EQ(ListFolders(dest), folders_before);
  EXPECT_EQ(Joined(Leftovers(ListTree(dest))), "");
}

// ---------------------------------------------------------------------------
// A disk without room for the new files beside the old ones: the copy asks
// first and writes nothing.


// A size as the detail shows it: MB of 1,048,576 bytes, one decimal after a
// comma, "." between thousands; rounded up or down to the tenth.
std::string Megabytes(uint64_t bytes, bool round_up) {
  const uint64_t tenths = round_up ? (bytes * 10 + kMiB - 1) / kMiB : bytes * 10 / kMiB;
  const std::string digits = std::to_string(tenths / 10);
  std::string whole;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) whole += '.';
    whole += digits[i];
  }
  return whole + "," + std::to_string(tenths % 10) + " MB";
}

// A shown size back in tenths of a MB; nullopt when it is not one.
std::optional<uint64_t> Tenths(const std::string& shown) {
  static const std::regex form(R"(^(\d{1,3}(?:\.\d{3})*),(\d) MB$)");
  std::smatch match;
  if (!std::regex_match(shown, match, form)) return std::nullopt;
  std::string whole = match[1];
  std::erase(whole, '.');
  return std::stoull(whole) * 10 + std::stoull(match[2]);
}

struct Space {
  uint64_t free = 0;     // for this user
  uint64_t total = 0;
  uint64_t cluster = 0;
};

std::optional<Space> SpaceAt(const std::string& folder) {
  Space space;
  ULARGE_INTEGER free{}, total{};
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  const std::wstring root = Widen(folder + "\\");
  if (!GetDiskFreeSpaceExW(root.c_str(), &free, &total, nullptr) ||
      !GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters, &clusters)) {
    return std::nullopt;
  }
  space.free = free.QuadPart;
  space.total = total.QuadPart;
  space.cluster = uint64_t(sectors) * bytes;
  return space;
}

// What staging the archive takes at the least: every file entry's data,
// each rounded up to the cluster.
uint64_t DataRoom(const std::string& archive, uint64_t cluster) {
  uint64_t room = 0;
  for (const auto& [name, file] : ArchiveFiles(archive)) room += (file.size + cluster - 1) / cluster * cluster;
  return room;
}

enum class Fits { kNo, kYes };
enum class Before { kNothing, kOlderRelease };

struct SpaceCase {
  const char* label;
  Before before;
  Fits fits;
};

// LOCALAPPDATA on a small file system of its own.
class SmallDisk : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = NewSandbox();
    if (UnmountBelow(sandbox_.root)) sandbox_ = NewSandbox();
  }
  // LOCALAPPDATA becomes a tmpfs of that size (a multiple of 4096).
  void MountLocal(uint64_t size) {
    mount_.emplace(Mount::Tmpfs(sandbox_.local_app_data, "size=" + std::to_string(size / 1024) + "k"));
    ASSERT_FALSE(mount_->wrong_setup()) << mount_->error();
    if (!mount_->ok()) GTEST_SKIP() << "cannot mount a small file system here: " << mount_->error();
  }
  Sandbox sandbox_;
  std::optional<Mount> mount_;
};

class NotEnoughSpace : public SmallDisk, public testing::WithParamInterface<SpaceCase> {};

TEST_P(NotEnoughSpace, IsToldBeforeAnythingIsWritten) {
  const SpaceCase& test = GetParam();
  const std::string& archive = ArchiveWithLargeRuntime();
  ASSERT_FALSE(archive.empty());
  // The need is the data, its clusters' slack and a small margin; room for
  // the older release's tiny files besides.
  const uint64_t data_room = DataRoom(archive, 4096);
  const uint64_t room = test.fits == Fits::kYes ? data_room + 4 * kMiB : data_room / 2;
  const uint64_t size = (room + (test.before == Before::kOlderRelease ? 2 * kMiB : 0)) / 4096 * 4096;
  MountLocal(size);
  if (HasFatalFailure() || IsSkipped()) return;
  if (test.before == Before::kOlderRelease) {
    ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox_));
  }
  const std::string installer = NewerInstaller(sandbox_, archive);
  ASSERT_FALSE(installer.empty());

  const std::string dest = sandbox_.InstallDir();
  const std::map<std::string, std::string> before = Contents(dest);
  const std::vector<std::string> folders_before = ListFolders(sandbox_.local_app_data);
  const std::optional<Space> space = SpaceAt(sandbox_.local_app_data);
  ASSERT_TRUE(space);
  ASSERT_EQ(space->cluster, 4096u);
  std::printf("free %" PRIu64 " bytes of %" PRIu64 ", the data takes %" PRIu64 "\n", space->free, space->total,
              data_room);

  if (test.fits == Fits::kYes) {
    ExpectInstalled(RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo}, .executable = installer}));
    const std::map<std::string, TreeFile> tree = ListTree(dest);
    ExpectTreeIs(tree, ArchiveFiles(archive));
    EXPECT_EQ(Joined(Leftovers(tree)), "");
    return;
  }
  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(
      RunInstaller(sandbox_, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer}), detail));
  static const std::regex form(R"(^no hay espacio suficiente en el disco: hacen falta (.+) y hay (.+) libres$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(detail, match, form)) << detail;
  // The free space exactly as the system gives it, rounded down; the need
  // never less than the data takes, and only a small margin more.
  EXPECT_EQ(match[2].str(), Megabytes(space->free, false));
  const std::optional<uint64_t> need = Tenths(match[1]);
  ASSERT_TRUE(need) << match[1];
  EXPECT_GE(*need, *Tenths(Megabytes(data_room, true))) << detail;
  EXPECT_LE(*need, *Tenths(Megabytes(data_room + 2 * kMiB, true))) << detail;

  EXPECT_TRUE(Contents(dest) == before) << "old files were replaced";
  EXPECT_EQ(ListFolders(sandbox_.local_app_data), folders_before);
  EXPECT_EQ(Joined(Leftovers(ListTree(dest))), "");
  if (test.before == Before::kNothing) {
    EXPECT_TRUE(ListTree(sandbox_.local_app_data).empty());
    EXPECT_TRUE(ListFolders(sandbox_.local_app_data).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(InterruptedUpdate, NotEnoughSpace,
                         testing::Values(SpaceCase{"AnUpdate", Before::kOlderRelease, Fits::kNo},
                                         SpaceCase{"AFirstInstall", Before::kNothing, Fits::kNo},
                                         SpaceCase{"AnUpdateThatFitsBesideTheOldFiles", Before::kOlderRelease,
                                                   Fits::kYes}),
                         [](const auto& info) { return std::string(info.param.label); });

// Writes into path until the disk is full. Returns the bytes written.
uint64_t FillDisk(const std::string& path) {
  UniqueKernelHandle file(
      CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  const std::string block(64 * 1024, 'r');
  uint64_t total = 0;
  DWORD wrote = 0;
  while (WriteFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &wrote, nullptr) && wrote > 0) {
    total += wrote;
  }
  return total;
}

// The room was there when the copy asked, and another program takes it
// while the new files are written: a failure like any other before the swap.
TEST_F(SmallDisk, FilledByAnotherProgramWhileTheNewFilesAreWrittenReplacesNothing) {
  const std::string& archive = ArchiveWithLargeRuntime();
  ASSERT_FALSE(archive.empty());
  MountLocal((DataRoom(archive, 4096) + 8 * kMiB) / 4096 * 4096);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox_));
  const std::string installer = NewerInstaller(sandbox_, archive);
  ASSERT_FALSE(installer.empty());
  const std::string dest = sandbox_.InstallDir();
  const std::map<std::string, std::string> before = Contents(dest);
  const std::vector<std::string> folders_before = ListFolders(sandbox_.local_app_data);

  const std::string filler = sandbox_.local_app_data + "\\relleno.bin";
  const std::string runtime_temporary = dest + "\\" + Backslashed(kRuntime) + ".nuevo";
  std::atomic<uint64_t> filled{0};
  DuringTheCopy fill([&] { return FileSize(runtime_temporary) >= kLargeRuntimeSize / 8; },
                     [&](HANDLE) { filled = FillDisk(filler); });
  RunOptions options{.answers = {Answer::kYes, Answer::kOk}, .executable = installer};
  fill.Hook(options);
  RunResult run = RunInstaller(sandbox_, options);
  fill.Join();
  ASSERT_TRUE(fill.acted()) << Problems(run);
  std::printf("the other program wrote %" PRIu64 " bytes\n", filled.load());
  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(run, detail));
  // The system's own words, naming a temporary of the install folder.
  static const std::regex form(R"(^no se pudo (escribir|crear) el archivo (.+)\.nuevo: (.+)$)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(detail, match, form)) << detail;
  EXPECT_TRUE(match[2].str().starts_with(dest + "\\")) << detail;
  EXPECT_EQ(match[3].str(), SystemMessage(ERROR_DISK_FULL));
  RemoveFile(filler);
  EXPECT_TRUE(Contents(dest) == before) << "old files were replaced";
  EXPECT_EQ(ListFolders(sandbox_.local_app_data), folders_before);
  EXPECT_EQ(Joined(Leftovers(ListTree(dest))), "");
}

// ---------------------------------------------------------------------------
// Killed while the new files are written: at any of these moments, the old
// version stands whole, and the next run installs the new one.

constexpr UINT kKilledStatus = 77;

struct KillCase {
  const char* label;
  // 0: when the first temporary appears; otherwise once the runtime's
  // temporary holds this share of its data.
  double share_of_runtime;
};

class KilledWhileStaging : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWhileStaging, LeavesTheOldVersionWholeAndTheNextRunInstalls) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string dest = sandbox.InstallDir();
  const std::string& archive = ArchiveWithLargeRuntime();
  ASSERT_FALSE(archive.empty());
  const std::string installer = NewerInstaller(sandbox, archive);
  ASSERT_FALSE(installer.empty());
  const std::map<std::string, std::string> old_version = Contents(dest);
  const std::map<std::string, TreeFile> new_version = ArchiveFiles(archive);

  const std::string runtime_temporary = dest + "\\" + Backslashed(kRuntime) + ".nuevo";
  const uint64_t at_least = static_cast<uint64_t>(GetParam().share_of_runtime * double(kLargeRuntimeSize));
  std::atomic<uint64_t> runtime_written{0};
  // While the runtime is still short of its size, the installer is staging.
  DuringTheCopy kill(
      [&] {
        if (at_least == 0) return AnyTemporary(dest);
        const uint64_t written = FileSize(runtime_temporary);
        return written >= at_least && written < kLargeRuntimeSize;
      },
      [&](HANDLE process) {
        TerminateProcess(process, kKilledStatus);
        WaitForSingleObject(process, 10000);
        runtime_written = FileSize(runtime_temporary);
      });
  RunOptions options{.answers = {Answer::kYes}, .executable = installer, .exit_timeout = std::chrono::seconds(180)};
  kill.Hook(options);
  RunResult run = RunInstaller(sandbox, options);
  kill.Join();
  ASSERT_TRUE(kill.armed()) << "the installer's process was not found from its box";
  ASSERT_TRUE(kill.acted()) << "the moment never came\n" << Problems(run);
  EXPECT_EQ(run.exit_code, kKilledStatus);
  std::printf("killed with %" PRIu64 " of %" PRIu64 " bytes of the runtime written\n", runtime_written.load(),
              kLargeRuntimeSize);

  // Temporaries aside, the tree is the old version, file for file.
  const std::map<std::string, std::string> after = Contents(dest);
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : after) {
    auto old = old_version.find(name);
    if (old == old_version.end() || old->second != bytes) changed.push_back(name);
  }
  for (const auto& [name, bytes] : old_version) {
    if (!after.count(name)) changed.push_back(name + " (gone)");
  }
  EXPECT_EQ(Joined(changed), "") << "killed halfway, the tree is neither version";
  std::printf("temporaries left by the kill: %s\n", Joined(Leftovers(ListTree(dest))).c_str());

  RunResult again = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                           .executable = installer,
                                           .exit_timeout = std::chrono::seconds(180)});
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled(again));
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  ExpectTreeIs(tree, new_version);
  EXPECT_EQ(Joined(Leftovers(tree)), "");
}

INSTANTIATE_TEST_SUITE_P(InterruptedUpdate, KilledWhileStaging,
                         testing::Values(KillCase{"AtTheFirstTemporary", 0}, KillCase{"AnEighthIntoTheRuntime", 0.125},
                                         KillCase{"HalfwayThroughTheRuntime", 0.5},
                                         KillCase{"NearTheEndOfTheRuntime", 0.9}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// A program of the product that opens the runtime while the new files are
// written, after the check for held files that came first (the print bridge,
// started when the user opens the product in the middle of the update):
// nothing is replaced, and the user is told which program to close.

// tests/e2e/file_holder.cpp, started on its own: it holds file from the
// moment its temporary appears until long after the installer gives up.
class FileHolder {
 public:
  FileHolder(const std::string& program, const std::string& file, const std::string& record)
      : process_(program, L"\"" + Widen(file) + L"\" 60000 \"" + Widen(record) + L"\"", record,
                 program.substr(0, program.find_last_of('\\'))) {}
  // Waits until the holder watches for the temporary.
  bool WaitReady() const { return process_.WaitReady(); }
  std::vector<std::string> Lines() const { return process_.Lines(); }

 private:
  StandInProcess process_;
};

TEST(InterruptedUpdate, AFileTakenWhileTheNewFilesAreWrittenStopsTheUpdateWithNothingReplaced) {
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string dest = sandbox.InstallDir();
  const std::string& archive = ArchiveWithLargeRuntime();
  ASSERT_FALSE(archive.empty());
  const std::string installer = NewerInstaller(sandbox, archive);
  ASSERT_FALSE(installer.empty());
  // The program runs from the install folder.
  const std::string program = dest + "\\puente\\Puente.exe";
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FILE_HOLDER_EXE), program));
  const std::string runtime = dest + "\\" + Backslashed(kRuntime);
  FileHolder holder(program, runtime, sandbox.root + "\\retencion.txt");
  ASSERT_TRUE(holder.WaitReady()) << "could not start " << program;
  const std::map<std::string, std::string> before = Contents(dest);
  const std::vector<std::string> folders_before = ListFolders(dest);

  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(
      RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kOk}, .executable = installer}), detail));
  // The hold began once the new runtime was being written.
  const std::vector<std::string> lines = holder.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "held");
  // Puente.exe runs from the install folder but holds the runtime only as a
  // file it opened, neither its image nor a module it loaded: it is not
  // named (under Wine no Restart Manager names it either).
  EXPECT_TRUE(IsHeldFileDetail(detail, runtime, "")) << detail;
  // The swap met the hold and put every old file back; the runtime's second
  // name stays while Puente.exe keeps it, for the next run to remove.
  std::map<std::string, std::string> after = Contents(dest);
  after.erase(std::string(kRuntime) + ".viejo");
  EXPECT_TRUE(after == before) << "old files were replaced";
  EXPECT_EQ(ListFolders(dest), folders_before);
  EXPECT_EQ(Joined(Leftovers(ListTree(dest))), "");
}

// ---------------------------------------------------------------------------
// A virus scanner that reads each fresh temporary after its close, without
// delete sharing: a scan of a few seconds is waited out, one that does not
// end stops the update before anything is replaced.

// tests/e2e/fresh_file_scanner.cpp, watching folder; ended by the test.
class FreshFileScanner {
 public:
  FreshFileScanner(const std::string& folder, int hold_ms, const std::string& record, const std::string& stop)
      : stop_(stop),
        process_(WindowsPath(MOLVERA_FRESH_FILE_SCANNER_EXE),
                 L"\"" + Widen(folder) + L"\" " + std::to_wstring(hold_ms) + L" \"" + Widen(record) + L"\" \"" +
                     Widen(stop) + L"\"",
                 record) {}

  bool WaitReady() const { return process_.WaitReady(); }
  // Lets every file go once its time is up, and waits for that.
  bool Finish(DWORD milliseconds) const {
    WriteWholeFile(stop_, "fin");
    return process_.Wait(milliseconds).has_value();
  }
  std::vector<std::string> Lines() const { return process_.Lines(); }
  // The files held, as targets (the temporaries' names without ".nuevo").
  std::vector<std::string> Held() const {
    std::vector<std::string> held;
    for (const std::string& line : Lines()) {
      if (line.starts_with("held ")) held.push_back(line.substr(5, line.size() - 5 - 6));
    }
    return held;
  }

 private:
  std::string stop_;
  StandInProcess process_;
};

enum class ScanEnds { kWithinTheWait, kNever };

struct ScanCase {
  const char* label;
  int hold_ms;
  ScanEnds ends;
};

class ScannedTemporaries : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannedTemporaries, AreWaitedForBeforeAnythingIsReplaced) {
  const ScanCase& test = GetParam();
  Sandbox sandbox = NewSandbox();
  ASSERT_NO_FATAL_FAILURE(InstallOlderRelease(sandbox));
  const std::string dest = sandbox.InstallDir();
  const std::string& archive = ArchiveWithLargeRuntime();
  ASSERT_FALSE(archive.empty());
  const std::string installer = NewerInstaller(sandbox, archive);
  ASSERT_FALSE(installer.empty());
  const std::map<std::string, std::string> before = Contents(dest);

  FreshFileScanner scanner(dest, test.hold_ms, sandbox.root + "\\escaneo.txt", sandbox.root + "\\fin");
  ASSERT_TRUE(scanner.WaitReady()) << "could not start " << MOLVERA_FRESH_FILE_SCANNER_EXE;
  const bool installs = test.ends == ScanEnds::kWithinTheWait;
  RunResult run = RunInstaller(
      sandbox, {.answers = installs ? std::vector<Answer>{Answer::kYes, Answer::kNo, Answer::kNo}
                                    : std::vector<Answer>{Answer::kYes, Answer::kOk},
                .executable = installer,
                .box_timeout = std::chrono::seconds(90)});
  ASSERT_TRUE(scanner.Finish(static_cast<DWORD>(test.hold_ms) + 60000)) << "the scanner did not end";
  const std::vector<std::string> held = scanner.Held();
  ASSERT_FALSE(held.empty()) << "the scanner met no temporary";
  std::printf("scanned: %s\n", Joined(held).c_str());
  const double copy_seconds = run.boxes.size() >= 2 ? run.boxes[1].seconds - run.boxes[0].seconds : 0;
  std::printf("confirmation -> next box: %.3f s\n", copy_seconds);

  if (installs) {
    // Every temporary stayed held until its scan was over, and no rename can
    // take a file held without delete sharing: the copy waited them out.
    for (const std::string& line : scanner.Lines()) {
      if (!line.starts_with("released ")) continue;
      EXPECT_GE(std::atoi(line.substr(line.rfind(".nuevo ") + 7).c_str()), test.hold_ms) << line;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectInstalled(run));
    const std::map<std::string, TreeFile> tree = ListTree(dest);
    ExpectTreeIs(tree, ArchiveFiles(archive));
    EXPECT_EQ(Joined(Leftovers(tree)), "");
    return;
  }
  std::string detail;
  ASSERT_NO_FATAL_FAILURE(ExpectCopyFailure(run, detail));
  // The earliest file in the archive's order whose temporary stayed held.
  std::string first;
  for (const std::string& name : ArchiveOrder(archive)) {
    if (first.empty() && std::find(held.begin(), held.end(), Backslashed(name)) != held.end()) {
      first = dest + "\\" + Backslashed(name);
    }
  }
  EXPECT_EQ(detail, "no se pudo colocar " + first +
                        ": otro programa (por ejemplo, el antivirus) sigue leyendo el archivo nuevo");
  // About 30 s for that file before giving up, not the 2 s of a brief hold.
  EXPECT_GE(copy_seconds, 25.0);
  EXPECT_TRUE(Contents(dest) == before) << "old files were replaced";
  // The installer outwaited the scans to remove its temporaries.
  EXPECT_EQ(Joined(Leftovers(ListTree(dest))), "");
}

INSTANTIATE_TEST_SUITE_P(InterruptedUpdate, ScannedTemporaries,
                         testing::Values(ScanCase{"FiveSeconds", 5000, ScanEnds::kWithinTheWait},
                                         ScanCase{"FortySeconds", 40000, ScanEnds::kNever}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace molvera::e2e

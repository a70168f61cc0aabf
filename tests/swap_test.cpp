// The swap through the FileOps seam: what a failure anywhere in it leaves
// (the old tree, byte for byte and with its attributes, nothing of ours
// beside it), the backups made by renaming where links cannot be made, the
// holds met in it, and what the next run finds after a kill.
#include "installer/copy/swap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/path.h"
#include "installer/copy/extract.h"
#include "installer/copy/scan_wait.h"
#include "tests/support/recorded_pauses.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::Exists;
using testing_support::ListTree;
using testing_support::NativePath;
using testing_support::ReadWholeFile;
using testing_support::RecordedPauses;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

namespace stdfs = std::filesystem;

std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

bool IsReadOnly(const std::string& path) {
  return (stdfs::status(NativePath(path)).permissions() & stdfs::perms::owner_write) == stdfs::perms::none;
}

void SetReadOnly(const std::string& path, bool read_only) {
  stdfs::permissions(NativePath(path), stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                     read_only ? stdfs::perm_options::remove : stdfs::perm_options::add);
}

// Faults by path, counted per path; everything else the real calls.
class SwapOps : public FileOps {
 public:
  std::string fail_move_to;        // a Move onto a path ending so fails
  std::string fail_put_back;       // a Move from this file's backup fails for good
  int held_put_backs = 0;          // ... or for its first attempts, as a hold
  std::string held_temporary;      // OpenToMove of this temporary meets a hold for its first attempts
  int held_opens = 0;
  std::string gone_temporary;      // this temporary is taken away before the swap opens it
  bool links_unsupported = false;  // LinkBackup answers as FAT does
  std::string full_at_link;        // LinkBackup of this file fails as a full disk does
  bool clear_read_only = false;    // a replacement clears the target's mark, as the older rename does
  long long removal_refused_ms = 0;  // a temporary's removal meets a scan until the pauses reach this
  std::atomic<int> link_calls{0};
  std::atomic<int> holds{0};
  std::vector<std::string> renames;  // "from to", in order

  Result<fs::HeldFolder> HoldFolder(const std::string& path, const fs::HeldFolder* parent) override {
    ++holds;
    return FileOps::HoldFolder(path, parent);
  }
  Result<fs::FolderFiles::LinkOutcome> LinkBackup(const std::string& target, const std::string& backup) override {
    ++link_calls;
    if (links_unsupported) return fs::FolderFiles::LinkOutcome{fs::FolderFiles::Linked::kNotSupported, 0};
    if (!full_at_link.empty() && target.ends_with(full_at_link)) {
      return Error{"no se pudo crear el archivo " + backup + ": No queda espacio en el disco."};
    }
    return FileOps::LinkBackup(target, backup);
  }
  Result<fs::FolderFile> OpenToMove(const std::string& path) override {
    if (!gone_temporary.empty() && path.ends_with(gone_temporary) && Exists(path)) (void)FileOps::RemoveFile(path);
    if (!held_temporary.empty() && path.ends_with(held_temporary) && Count(path) <= held_opens) {
      return Error{"no se pudo abrir el archivo " + path + ": Violación de recurso compartido.", true};
    }
    return FileOps::OpenToMove(path);
  }
  Status RemoveFile(const std::string& path) override {
    if (path.ends_with(kTemporarySuffix) && RecordedPauses::total() < removal_refused_ms) {
      return Error{"no se pudo borrar el archivo " + path + ": Violación de recurso compartido.", true};
    }
    return FileOps::RemoveFile(path);
  }
  Status Move(fs::FolderFile& file, const std::string& from, const std::string& to) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renames.push_back(Leaf(from) + " " + Leaf(to));
    }
    if (!fail_move_to.empty() && to.ends_with(fail_move_to) && from.ends_with(kTemporarySuffix)) {
      return Error{"falla inyectada al reemplazar " + to};
    }
    if (!fail_put_back.empty() && from.ends_with(fail_put_back + kBackupSuffix)) {
      if (held_put_backs == 0) return Error{"falla inyectada al volver a poner " + to};
      if (Count(from) <= held_put_backs) return Error{"falla inyectada: en uso " + to, true};
    }
    if (clear_read_only && Exists(to) && IsReadOnly(to)) SetReadOnly(to, false);
    return FileOps::Move(file, from, to);
  }

 private:
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++counts_[path];
  }
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// An installation of six files, one of them read-only, and its update, in
// which the launcher comes first in the archive and a file and a folder
// are new.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest_ = temp_.Join("KALDEN\\Molvera");
    testing_support::ZipWriter old_writer, new_writer;
    for (const std::string& name : kOld) old_writer.Add(name, "viejo " + name);
    for (const std::string& name : kNew) new_writer.Add(name, "nuevo " + name + std::string(name.size() * 100, 'n'));
    old_ = old_writer.Finish();
    new_ = new_writer.Finish();
    ASSERT_TRUE(extract({old_.data(), old_.size()}, dest_).ok());
    SetReadOnly(Path("datos/solo_lectura.json"), true);
    before_ = ListTree(dest_);
  }
  void TearDown() override {
    for (const std::string& name : ListTree(dest_)) {
      if (!name.ends_with('/')) SetReadOnly(Path(name), false);  // so that the folder can go
    }
  }
  std::string Path(const std::string& name) const { return JoinPath({dest_, name}); }
  Status Update(FileOps& ops, const std::function<void()>& before_swap = {}) {
    return extract({new_.data(), new_.size()}, dest_, ops, before_swap);
  }
  void ExpectOldTree() {
    EXPECT_EQ(ListTree(dest_), before_) << "no temporary, no backup, no new file or folder";
    for (const std::string& name : kOld) EXPECT_EQ(ReadWholeFile(Path(name)), "viejo " + name) << name;
    EXPECT_TRUE(IsReadOnly(Path("datos/solo_lectura.json")));
    EXPECT_FALSE(IsReadOnly(Path("datos/a.json")));
  }
  void ExpectNewTree() {
    for (const std::string& name : kNew) {
      EXPECT_EQ(ReadWholeFile(Path(name)), "nuevo " + name + std::string(name.size() * 100, 'n')) << name;
    }
    for (const std::string& found : ListTree(dest_)) {
      EXPECT_FALSE(found.ends_with(".nuevo") || found.ends_with(".viejo")) << found;
    }
  }

  const std::vector<std::string> kOld = {"Molvera.exe", "leame.txt", "datos/a.json", "datos/solo_lectura.json",
                                         "app/index.html", "ConfigurarImpresora.exe"};
  const std::vector<std::string> kNew = {"Molvera.exe", "leame.txt", "datos/a.json", "datos/solo_lectura.json",
                                         "app/index.html", "app/nueva/x.js", "ConfigurarImpresora.exe", "b.txt"};
  TempDir temp_;
  std::string dest_;
  std::vector<uint8_t> old_, new_;
  std::vector<std::string> before_;
  RecordedPauses pauses_;
};

// A rename that fails at the first, a middle and the last file of the swap
// (the launcher, renamed after every other file), with the read-only file
// replaced before it as the older rename does it (its mark cleared): every
// old file back, with its mark, whichever way the backups were made.
struct FailureCase {
  std::string failing;  // the target whose rename fails
  bool links_unsupported;
  bool clear_read_only;
};

class SwapFailureTest : public SwapTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SwapFailureTest, LeavesTheOldTreeAsItWas) {
  SwapOps ops;
  ops.fail_move_to = GetParam().failing;
  ops.links_unsupported = GetParam().links_unsupported;
  ops.clear_read_only = GetParam().clear_read_only;
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "falla inyectada al reemplazar " + Path(GetParam().failing));
  ExpectOldTree();
  if (GetParam().links_unsupported) {
    EXPECT_EQ(ops.link_calls.load(), 1) << "learnt once";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SwapFailureTest,
                         ::testing::Values(FailureCase{"leame.txt", false, false},
                                           FailureCase{"app\\index.html", false, true},
                                           FailureCase{"ConfigurarImpresora.exe", false, true},
                                           FailureCase{"Molvera.exe", false, false},
                                           FailureCase{"b.txt", false, true},
                                           FailureCase{"leame.txt", true, false},
                                           FailureCase{"app\\index.html", true, true},
                                           FailureCase{"ConfigurarImpresora.exe", true, true}));

// The clean-up after a failed swap, while a scanner still reads the
// temporaries and refuses their removal: one scan that ends within 30 s
// leaves none behind; one that never ends costs 30 s of pauses in all,
// however many temporaries are left (one, two, or all eight).
struct CleanUpCase {
  std::string failing;  // the target whose rename fails
  long long refused_ms;
  long long paused_ms;             // every pause together
  std::vector<std::string> left;  // the temporaries that stay
};

constexpr long long kRefusedForGood = 1000000000;

class CleanUpTest : public SwapTest, public ::testing::WithParamInterface<CleanUpCase> {};

TEST_P(CleanUpTest, TheTemporariesShareOneBudgetOfThirtySeconds) {
  SwapOps ops;
  ops.fail_move_to = GetParam().failing;
  ops.removal_refused_ms = GetParam().refused_ms;
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "falla inyectada al reemplazar " + Path(GetParam().failing));
  EXPECT_EQ(RecordedPauses::total(), GetParam().paused_ms);
  std::vector<std::string> left;
  for (const std::string& found : ListTree(dest_)) {
    if (found.ends_with(kTemporarySuffix)) left.push_back(found);
  }
  EXPECT_EQ(left, GetParam().left);
  if (GetParam().left.empty()) ExpectOldTree();
  for (const std::string& name : kOld) EXPECT_EQ(ReadWholeFile(Path(name)), "viejo " + name) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanUpTest,
    ::testing::Values(
        // 10 + 20 + ... + 640 + 4 * 1000 ms: past 5 s, within one budget.
        CleanUpCase{"leame.txt", 5000, 5270, {}},
        CleanUpCase{"leame.txt",
                    kRefusedForGood,
                    30000,
                    {"ConfigurarImpresora.exe.nuevo", "Molvera.exe.nuevo", "app/index.html.nuevo",
                     "app/nueva/x.js.nuevo", "b.txt.nuevo", "datos/a.json.nuevo", "datos/solo_lectura.json.nuevo",
                     "leame.txt.nuevo"}},
        CleanUpCase{"Molvera.exe", kRefusedForGood, 30000, {"ConfigurarImpresora.exe.nuevo", "Molvera.exe.nuevo"}},
        CleanUpCase{"ConfigurarImpresora.exe", kRefusedForGood, 30000, {"ConfigurarImpresora.exe.nuevo"}}));

// The launcher and the printer tool go after every other file.
TEST_F(SwapTest, TheProgramsAUserStartsAreRenamedLast) {
  SwapOps ops;
  bool logged_before_rename = false;
  ASSERT_TRUE(Update(ops, [&] { logged_before_rename = ops.renames.empty(); }).ok());
  ExpectNewTree();
  ASSERT_GE(ops.renames.size(), 2u);
  EXPECT_EQ(ops.renames[ops.renames.size() - 2], "Molvera.exe.nuevo Molvera.exe");
  EXPECT_EQ(ops.renames.back(), "ConfigurarImpresora.exe.nuevo ConfigurarImpresora.exe");
  EXPECT_TRUE(logged_before_rename) << "the log line is written before the first rename";
  // KALDEN, Molvera, datos, app, app\nueva: each held once, and every file
  // reached through its folder's hold.
  EXPECT_EQ(ops.holds.load(), 5);
}

// Where links cannot be made, the old files are renamed aside in the swap:
// the update is whole all the same, with no backup left.
TEST_F(SwapTest, WithoutLinksTheBackupsAreMadeByRenaming) {
  SwapOps ops;
  ops.links_unsupported = true;
  ASSERT_TRUE(Update(ops).ok());
  ExpectNewTree();
  EXPECT_EQ(ops.link_calls.load(), 1);
  EXPECT_FALSE(IsReadOnly(Path("datos/solo_lectura.json"))) << "the new file carries no mark of the old one's";
}

// A link refused for room is a staging failure: nothing replaced.
TEST_F(SwapTest, ALinkRefusedForRoomReplacesNothing) {
  SwapOps ops;
  ops.full_at_link = "app\\index.html";
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo crear el archivo " + Path("app\\index.html.viejo") +
                                  ": No queda espacio en el disco.");
  ExpectOldTree();
}

// Putting back that fails in the end: the detail says so, and that file's
// old version stays under its backup name; every other file is old.
TEST_F(SwapTest, APutBackThatFailsIsNamedAndItsBackupKept) {
  SwapOps ops;
  ops.fail_move_to = "Molvera.exe";
  ops.fail_put_back = "leame.txt";
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "falla inyectada al reemplazar " + Path("Molvera.exe") +
                                  "\nNo se pudo volver a poner la versión anterior de " + Path("leame.txt") +
                                  ", que quedó en " + Path("leame.txt.viejo") + ": falla inyectada al volver a poner " +
                                  Path("leame.txt"));
  EXPECT_EQ(ReadWholeFile(Path("leame.txt.viejo")), "viejo leame.txt");
  for (const std::string& name : kOld) {
    if (name != "leame.txt") {
      EXPECT_EQ(ReadWholeFile(Path(name)), "viejo " + name) << name;
    }
  }
  EXPECT_FALSE(Exists(Path("b.txt")));
  EXPECT_FALSE(Exists(Path("app\\nueva")));
}

// A new file held while it is put back (any open handle blocks the rename
// where the system has no POSIX rename) is waited out like a scan, beyond
// the brief holds' 2 s.
TEST_F(SwapTest, ANewFileHeldWhileItIsPutBackIsWaitedOut) {
  SwapOps ops;
  ops.fail_move_to = "Molvera.exe";
  ops.fail_put_back = "leame.txt";
  ops.held_put_backs = 12;  // 10 + 20 + ... + 640 + 1000 * 5 ms: past 2 s
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "falla inyectada al reemplazar " + Path("Molvera.exe"));
  ExpectOldTree();
  EXPECT_GT(RecordedPauses::total(), 2000);
}

// A scanner that takes a temporary during the swap's opening is waited out
// with the scan's budget; nothing is replaced meanwhile.
TEST_F(SwapTest, AHoldOnATemporaryInTheSwapIsWaitedOut) {
  SwapOps ops;
  ops.held_temporary = "datos\\a.json.nuevo";
  ops.held_opens = 12;
  ASSERT_TRUE(Update(ops).ok());
  ExpectNewTree();
  EXPECT_GT(RecordedPauses::total(), 2000);
}

// A temporary that a scanner took away (a quarantine) is found before the
// first rename: nothing replaced, and the new detail.
TEST_F(SwapTest, AMissingTemporaryIsFoundBeforeAnythingIsReplaced) {
  SwapOps ops;
  ops.gone_temporary = "app\\index.html.nuevo";
  bool logged = false;
  Status status = Update(ops, [&] { logged = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo colocar " + Path("app\\index.html") +
                                  ": otro programa (por ejemplo, el antivirus) quitó el archivo nuevo");
  EXPECT_TRUE(ops.renames.empty());
  EXPECT_FALSE(logged);
  ExpectOldTree();
}

// An update of more files than the swap keeps open ahead: the temporaries
// past that are opened again at their turn, so the handles stay bounded, and
// one taken away meanwhile still puts every old file back.
class LargeSwapTest : public ::testing::Test {
 protected:
  static constexpr int kFiles = 1500;
  void SetUp() override {
    dest_ = temp_.Join("KALDEN\\Molvera");
    testing_support::ZipWriter old_writer, new_writer;
    for (int i = 0; i < kFiles; ++i) {
      old_writer.Add(Name(i), "viejo");
      new_writer.Add(Name(i), "nuevo");
    }
    old_ = old_writer.Finish();
    new_ = new_writer.Finish();
    ASSERT_TRUE(extract({old_.data(), old_.size()}, dest_).ok());
  }
  static std::string Name(int i) { return "m/" + std::to_string(i) + ".js"; }
  std::string Path(int i) const { return JoinPath({dest_, Name(i)}); }
  Status Update(FileOps& ops) { return extract({new_.data(), new_.size()}, dest_, ops); }

  TempDir temp_;
  std::string dest_;
  std::vector<uint8_t> old_, new_;
};

// Takes one temporary away after the check before the swap has opened it
// once: a scan queued past the temporaries kept open.
class TakingOps : public SwapOps {
 public:
  std::string taken_at_second_open;

  Result<fs::FolderFile> OpenToMove(const std::string& path) override {
    if (path == taken_at_second_open && ++opens_of_taken_ == 2) (void)FileOps::RemoveFile(path);
    return SwapOps::OpenToMove(path);
  }

 private:
  int opens_of_taken_ = 0;
};

TEST_F(LargeSwapTest, AnUpdateOfMoreFilesThanAreKeptOpenIsWhole) {
  SwapOps ops;
  ASSERT_TRUE(Update(ops).ok());
  for (int i : {0, kFiles / 2, kFiles - 1}) EXPECT_EQ(ReadWholeFile(Path(i)), "nuevo") << i;
  for (const std::string& found : ListTree(dest_)) {
    EXPECT_FALSE(found.ends_with(".nuevo") || found.ends_with(".viejo")) << found;
  }
}

TEST_F(LargeSwapTest, ATemporaryTakenAwayPastThoseKeptOpenPutsEveryOldFileBack) {
  TakingOps ops;
  ops.taken_at_second_open = Path(kFiles - 10) + kTemporarySuffix;
  Status status = Update(ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo colocar " + Path(kFiles - 10) +
                                  ": otro programa (por ejemplo, el antivirus) quitó el archivo nuevo");
  for (int i : {0, kFiles / 2, kFiles - 10, kFiles - 1}) EXPECT_EQ(ReadWholeFile(Path(i)), "viejo") << i;
  for (const std::string& found : ListTree(dest_)) {
    EXPECT_FALSE(found.ends_with(".nuevo") || found.ends_with(".viejo")) << found;
  }
}

// A run killed in the swap left a mix: new files, temporaries, backups,
// and (the instant between the two renames without links) a name missing
// with its backup beside it. On a disk that held the update before, with
// no room for it while those stay, the next run finishes the update.
TEST_F(SwapTest, TheNextRunFinishesWhatAKilledRunLeft) {
  ASSERT_TRUE(WriteWholeFile(Path("leame.txt.viejo"), "viejo leame.txt"));  // a backup beside a new file
  ASSERT_TRUE(WriteWholeFile(Path("leame.txt"), "nuevo a medias"));
  stdfs::rename(NativePath(Path("datos/a.json")), NativePath(Path("datos/a.json.viejo")));
  ASSERT_TRUE(WriteWholeFile(Path("app/index.html.nuevo"), std::string(3 << 20, 't')));  // a big temporary
  ASSERT_TRUE(WriteWholeFile(Path("app/viejo.js.nuevo"), "de un paquete anterior"));
  ASSERT_TRUE(WriteWholeFile(Path("app/viejo.js.viejo"), "de un paquete anterior"));
  // A disk of the tree's size plus the room the update needs (1 MiB margin
  // and each file's own) and not the killed run's leftovers.
  class SmallDisk : public SwapOps {
   public:
    std::string dest;
    Result<fs::DiskSpace> DiskSpaceAt(const std::string&) override {
      uint64_t used = 0;
      for (const auto& entry : stdfs::recursive_directory_iterator(NativePath(dest))) {
        if (entry.is_regular_file()) used += ((entry.file_size() + 4095) / 4096) * 4096;
      }
      const uint64_t capacity = (2 << 20) + 128 * 1024;
      return fs::DiskSpace{used > capacity ? 0 : capacity - used, 4096};
    }
  } ops;
  ops.dest = dest_;
  Status status = Update(ops);
  ASSERT_TRUE(status.ok()) << status.message();
  ExpectNewTree();
  EXPECT_FALSE(Exists(Path("app/viejo.js.viejo")));
  EXPECT_FALSE(Exists(Path("app/viejo.js.nuevo")));
}

// The scan bound: a temporary still held fails once no held temporary has
// come free for 30 s, or once its thread has waited 5 minutes in all.
class ScanBoundTest : public SwapTest {
 protected:
  // The temporary of leame.txt held until its pauses reach held_ms; each
  // time they pass another multiple of freed_every_ms, another temporary
  // comes free meanwhile.
  class Scanner : public SwapOps {
   public:
    long long held_ms = 0, freed_every_ms = 0;
    ScanWaits* waits = nullptr;
    Status ProbeReplaceable(const std::string& path) override {
      const long long now = RecordedPauses::total();
      if (freed_every_ms > 0) {
        for (; freed_ < now / freed_every_ms; ++freed_) waits->Freed();
      }
      if (now < held_ms) return Error{"no se pudo reemplazar " + path + ": Violación de recurso compartido.", true};
      return Ok();
    }

   private:
    long long freed_ = 0;
  };
  Status Wait(Scanner& scanner) {
    ScanWaits waits(1);
    scanner.waits = &waits;
    return waitForScan(Path("leame.txt"), scanner, {}, &waits, 0);
  }
  std::string Held() const {
    return "no se pudo colocar " + Path("leame.txt") +
           ": otro programa (por ejemplo, el antivirus) sigue leyendo el archivo nuevo";
  }
};

TEST_F(ScanBoundTest, ThirtySecondsWithoutProgressFail) {
  Scanner scanner;
  scanner.held_ms = 50000;
  Status status = Wait(scanner);
  EXPECT_EQ(status.message(), Held());
  EXPECT_EQ(RecordedPauses::total(), 30000);
}

TEST_F(ScanBoundTest, AScannerThatMovesOnIsWaitedPastThirtySeconds) {
  Scanner scanner;
  scanner.held_ms = 50000;
  scanner.freed_every_ms = 20000;
  EXPECT_TRUE(Wait(scanner).ok());
  EXPECT_GE(RecordedPauses::total(), 50000);
}

TEST_F(ScanBoundTest, FiveMinutesInAllFail) {
  Scanner scanner;
  scanner.held_ms = 1000000;
  scanner.freed_every_ms = 20000;
  Status status = Wait(scanner);
  EXPECT_EQ(status.message(), Held());
  EXPECT_EQ(RecordedPauses::total(), 300000);
}

}  // namespace
}  // namespace molvera

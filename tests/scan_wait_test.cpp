// The scan that follows a fresh file's close, through the FileOps seam: a
// hold on one of the run's own temporaries is waited out for up to 30 s
// (the pauses recorded, not slept); one that outlasts that fails the copy
// before the swap, nothing replaced and no temporary left.
#include "installer/copy/scan_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer/copy/extract.h"
#include "installer/copy/ordered_pool.h"
#include "tests/support/recorded_pauses.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::Exists;
using testing_support::ListTree;
using testing_support::ReadWholeFile;
using testing_support::RecordedPauses;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

// A refusal met while a later temporary's wait has begun: the later
// temporary's first probe lets the refusal happen, then holds its worker
// until the worker that met the refusal takes its next item. By then the
// pool has recorded that failure, so the later wait is superseded before its
// first pause, whatever the threads' timing.
class RefusalAmidScan {
 public:
  RefusalAmidScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_on_ = std::thread::id();
    later_waiting_ = recorded_ = false;
    SetTakenItemHookForTesting([](size_t) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refused_on_ != std::this_thread::get_id()) return;
      recorded_ = true;
      changed_.notify_all();
    });
  }
  ~RefusalAmidScan() { SetTakenItemHookForTesting(nullptr); }
  RefusalAmidScan(const RefusalAmidScan&) = delete;
  RefusalAmidScan& operator=(const RefusalAmidScan&) = delete;

  // The earlier temporary, about to be refused: once the later wait has
  // begun, where another thread can run it (a minute at most, so that a
  // fault cannot hang the suite).
  static void Refusing(size_t threads) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads > 1) changed_.wait_for(lock, std::chrono::minutes(1), [] { return later_waiting_; });
    refused_on_ = std::this_thread::get_id();
  }
  // The later temporary, probed: held until the refusal is recorded.
  static void LaterProbed() {
    std::unique_lock<std::mutex> lock(mutex_);
    later_waiting_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [] { return recorded_; });
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline std::thread::id refused_on_;
  static inline bool later_waiting_ = false, recorded_ = false;
};

// A scanner that reads the temporary named scanned, without delete
// sharing, until the pauses so far add up to scan_ms; or (refused_for_good)
// a temporary the system refuses outright, as no scan ever does, while the
// scanner reads a later one (read_meanwhile) for good, its wait begun before
// the refusal (RefusalAmidScan).
class ScannedOps : public FileOps {
 public:
  std::string scanned;
  long long scan_ms = 0;
  bool refused_for_good = false;
  std::string read_meanwhile;
  int asked_holders = 0;

  Status ProbeReplaceable(const std::string& path) override {
    if (path.ends_with("\\" + scanned) && refused_for_good) {
      if (!read_meanwhile.empty()) RefusalAmidScan::Refusing(copyThreadsFor(3));  // the scans' threads
      return Error{"no se pudo reemplazar " + path + ": Acceso denegado."};
    }
    if (!read_meanwhile.empty() && path.ends_with("\\" + read_meanwhile)) {
      RefusalAmidScan::LaterProbed();
      return Error{"no se pudo reemplazar " + path + ": Violación de recurso compartido.", true};
    }
    if (path.ends_with("\\" + scanned) && RecordedPauses::total() < scan_ms) {
      return Error{"no se pudo reemplazar " + path + ": Violación de recurso compartido.", true};
    }
    return FileOps::ProbeReplaceable(path);
  }
  std::vector<std::string> ProgramsHolding(const std::vector<std::string>&, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_holders;
    return {"MsMpEng.exe"};
  }
  // The same scanner on an old file, as the check before the swap finds it.
  FileHolds HoldsOn(const std::vector<std::string>& files, const std::string&) override {
    for (size_t index = 0; index < files.size(); ++index) {
      if (files[index].ends_with("\\" + scanned) && RecordedPauses::total() < scan_ms) {
        return FileHolds{index, "Violación de recurso compartido.", {"MsMpEng.exe"}};
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

class ScanWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest_ = temp_.Join("Molvera");
    ASSERT_TRUE(WriteWholeFile(dest_ + "\\Molvera.exe", "lanzador viejo"));
    ASSERT_TRUE(WriteWholeFile(dest_ + "\\app\\grande.bin", "grande viejo"));
    testing_support::ZipWriter writer;
    writer.Add("Molvera.exe", "lanzador nuevo");
    writer.Add("app/grande.bin", std::string(500000, 'g'));
    writer.Add("app/nuevo/x.js", "nuevo");
    bytes_ = writer.Finish();
    ops_.scanned = "grande.bin.nuevo";
  }
  Status Extract() { return extract({bytes_.data(), bytes_.size()}, dest_, ops_); }

  TempDir temp_;
  std::string dest_;
  std::vector<uint8_t> bytes_;
  ScannedOps ops_;
  RecordedPauses pauses_;
};

// A 5 s scan: growing pauses, none over a second, until it ends; then the
// copy goes on.
TEST_F(ScanWaitTest, AFiveSecondScanIsWaitedOut) {
  ops_.scan_ms = 5000;
  Status status = Extract();
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(pauses_.pauses(), (std::vector<long long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\grande.bin"), std::string(500000, 'g'));
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador nuevo");
  EXPECT_FALSE(Exists(dest_ + "\\app\\grande.bin.nuevo"));
}

// A scan past 30 s: the file as the user knows it, the antivirus suspected,
// nothing replaced, no temporary and no new folder left.
TEST_F(ScanWaitTest, AScanPastThirtySecondsFailsTheCopyBeforeTheSwap) {
  ops_.scan_ms = 40000;
  const std::vector<std::string> before = ListTree(dest_);
  Status status = Extract();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo colocar " + dest_ +
                                  "\\app\\grande.bin: otro programa (por ejemplo, el antivirus) sigue leyendo el "
                                  "archivo nuevo");
  EXPECT_EQ(pauses_.total(), 30000);
  EXPECT_EQ(ops_.asked_holders, 0);
  EXPECT_EQ(ListTree(dest_), before);
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\grande.bin"), "grande viejo");
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador viejo");
}

// A temporary refused for good is no scan: the system's own text at once,
// no pause, nobody asked for, nothing replaced and no temporary left; and
// so while a scanner still reads a later temporary, which is waited for no
// more once the earlier entry has failed.
class RefusedForGoodTest : public ScanWaitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedForGoodTest, FailsAtOnceWithTheSystemsText) {
  RefusalAmidScan amid_scan;
  ops_.refused_for_good = true;
  ops_.read_meanwhile = GetParam();
  const std::vector<std::string> before = ListTree(dest_);
  Status status = Extract();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ + "\\app\\grande.bin.nuevo: Acceso denegado.");
  EXPECT_TRUE(pauses_.pauses().empty());
  EXPECT_EQ(ops_.asked_holders, 0);
  EXPECT_EQ(ListTree(dest_), before);
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\grande.bin"), "grande viejo");
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador viejo");
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedForGoodTest, ::testing::Values("", "x.js.nuevo"));

// A scan of an old file is no scan of ours: it keeps the brief holds' 2 s.
TEST_F(ScanWaitTest, AHoldOnAnOldFileKeepsTheBriefBudget) {
  ops_.scanned = "grande.bin";
  ops_.scan_ms = 40000;
  Status status = Extract();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\app\\grande.bin: Violación de recurso compartido.\nLo tiene abierto: MsMpEng.exe.");
  EXPECT_EQ(pauses_.pauses(), testing_support::kWholeHoldBudget);
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\grande.bin"), "grande viejo");
}

}  // namespace
}  // namespace molvera

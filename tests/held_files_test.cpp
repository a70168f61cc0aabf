// The check for held files right before the swap, through the FileOps seam:
// which files it asks about, each file's budget of pauses, and what the copy
// replaces when a file stays held (nothing).
#include "installer/copy/held_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/path.h"
#include "installer/copy/extract.h"
#include "tests/support/recorded_pauses.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::Exists;
using testing_support::ReadWholeFile;
using testing_support::RecordedPauses;
using testing_support::TempDir;
using testing_support::WriteWholeFile;
using testing_support::ZipWriter;

constexpr int kForever = 1000;

// Old files held for a number of rounds of the holder query (kForever: for
// good), each by the programs named for it; old files the attribute check
// refuses for good (a folder in a file's place); every write recorded. The
// copy's workers ask and write from several threads: the record is locked.
class HeldOps : public FileOps {
 public:
  std::map<std::string, int> held;                             // leaf name -> rounds that meet the hold
  std::map<std::string, std::vector<std::string>> held_by;     // leaf name -> the programs holding it
  std::set<std::string> refused;                               // leaf names the attribute check refuses
  std::set<std::string> scanned;                               // temporaries' leaf names a scanner reads for good
  std::vector<std::string> holders;                            // what ProgramsHolding names
  std::vector<std::string> probes, checked, writes;
  std::vector<std::vector<std::string>> asked;       // the files ProgramsHolding was asked about
  std::vector<std::vector<std::string>> asked_holds;  // the files each round of HoldsOn was asked about
  std::string asked_folder;

  Status ProbeReplaceable(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      probes.push_back(Leaf(path));
      if (scanned.count(Leaf(path))) {
        return Error{"no se pudo reemplazar " + path + ": Violación de recurso compartido.", true};
      }
    }
    return FileOps::ProbeReplaceable(path);
  }
  Result<bool> CheckOldFile(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checked.push_back(Leaf(path));
      if (refused.count(Leaf(path))) return Error{"no se pudo reemplazar " + path + ": es una carpeta"};
    }
    return FileOps::CheckOldFile(path);
  }
  FileHolds HoldsOn(const std::vector<std::string>& files, const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_holds.push_back(files);
    asked_folder = folder;
    FileHolds holds;
    for (size_t index = 0; index < files.size(); ++index) {
      auto found = held.find(Leaf(files[index]));
      if (found == held.end() || found->second <= 0) continue;
      --found->second;
      if (!holds.first) holds.first = index;
      for (const std::string& program : held_by[found->first]) {
        if (std::find(holds.programs.begin(), holds.programs.end(), program) == holds.programs.end()) {
          holds.programs.push_back(program);
        }
      }
    }
    if (holds.first) holds.reason = "en uso";
    return holds;
  }
  std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked.push_back(files);
    asked_folder = folder;
    return holders;
  }
  Status CreateDirectories(const std::string& path) override {
    Write("mkdir " + Leaf(path));
    return FileOps::CreateDirectories(path);
  }
  Result<fs::Folder> EnterFolder(const std::string& path) override {
    Write("enter " + Leaf(path));
    return FileOps::EnterFolder(path);
  }
  Result<fs::File> CreateNew(const std::string& path) override {
    Write("create " + Leaf(path));
    return FileOps::CreateNew(path);
  }
  Status Move(fs::FolderFile& file, const std::string& from, const std::string& to) override {
    Write("rename " + Leaf(from));
    return FileOps::Move(file, from, to);
  }

  static std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

  // leaf held for good from now on.
  void Take(const std::string& leaf) {
    std::lock_guard<std::mutex> lock(mutex_);
    held[leaf] = kForever;
  }

 private:
  void Write(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes.push_back(std::move(call));
  }
  std::mutex mutex_;
};

std::vector<uint8_t> Product() {
  ZipWriter writer;
  writer.Add("app/index.html", "indice nuevo");
  writer.Add("icono/", "");
  writer.Add("Molvera.exe", "lanzador nuevo");
  writer.Add("node/node.exe", "runtime nuevo");
  return writer.Finish();
}

std::span<const uint8_t> Span(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

class HeldFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dest_ = temp_.Join("Molvera");
    ASSERT_TRUE(WriteWholeFile(dest_ + "\\app\\index.html", "indice viejo"));
    ASSERT_TRUE(WriteWholeFile(dest_ + "\\Molvera.exe", "lanzador viejo"));
    ASSERT_TRUE(WriteWholeFile(dest_ + "\\node\\node.exe", "runtime viejo"));
  }
  void ExpectOldTree() {
    EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\index.html"), "indice viejo");
    EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador viejo");
    EXPECT_EQ(ReadWholeFile(dest_ + "\\node\\node.exe"), "runtime viejo");
    EXPECT_FALSE(Exists(dest_ + "\\icono"));
    EXPECT_FALSE(Exists(dest_ + "\\Molvera.exe.nuevo"));
  }

  TempDir temp_;
  std::string dest_;
  HeldOps ops_;
  RecordedPauses pauses_;
};

// Right before the swap, once every file is staged: each temporary is
// probed; each old file is asked for its attributes alone, never probed, and
// who holds them is asked once for all of them, in archive order. A folder
// entry is asked nothing.
TEST_F(HeldFilesTest, NothingHeldAsksAboutEveryFileThenCopies) {
  ASSERT_TRUE(extract(Span(Product()), dest_, ops_).ok());
  std::vector<std::string> probes = ops_.probes;  // asked side by side
  std::sort(probes.begin(), probes.end());
  EXPECT_EQ(probes, (std::vector<std::string>{"Molvera.exe.nuevo", "index.html.nuevo", "node.exe.nuevo"}));
  std::vector<std::string> checked = ops_.checked;
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, (std::vector<std::string>{"Molvera.exe", "index.html", "node.exe"}));
  ASSERT_EQ(ops_.asked_holds.size(), 1u);
  EXPECT_EQ(ops_.asked_holds[0], (std::vector<std::string>{dest_ + "\\app\\index.html", dest_ + "\\Molvera.exe",
                                                           dest_ + "\\node\\node.exe"}));
  EXPECT_EQ(ops_.asked_folder, dest_);
  ASSERT_GE(ops_.writes.size(), 2u);
  EXPECT_EQ(ops_.writes[0], "mkdir " + HeldOps::Leaf(ParentPath(dest_)));
  EXPECT_EQ(ops_.writes[1], "enter Molvera");
  EXPECT_TRUE(pauses_.pauses().empty());
  EXPECT_TRUE(ops_.asked.empty());
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador nuevo");
}

// The renames that happened.
size_t Renames(const HeldOps& ops) {
  return std::count_if(ops.writes.begin(), ops.writes.end(),
                       [](const std::string& write) { return write.starts_with("rename"); });
}

// A file that stays held fails the copy with its own error and the programs
// that hold it, after its whole budget; nothing is replaced, and no
// temporary and no new folder is left.
TEST_F(HeldFilesTest, AFileThatStaysHeldStopsTheCopyBeforeAnythingIsReplaced) {
  ops_.held["Molvera.exe"] = kForever;
  ops_.held_by["Molvera.exe"] = {"Sistema Molvera (Molvera.exe)"};
  Status status = extract(Span(Product()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\Molvera.exe: en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe).");
  EXPECT_TRUE(status.error().transient);
  EXPECT_EQ(pauses_.pauses(), testing_support::kWholeHoldBudget);
  EXPECT_EQ(Renames(ops_), 0u);
  EXPECT_TRUE(ops_.asked.empty());  // the check's own line, not asked again
  ExpectOldTree();
  EXPECT_FALSE(Exists(dest_ + "\\app\\index.html.nuevo"));
  EXPECT_FALSE(Exists(dest_ + "\\node\\node.exe.nuevo"));
}

// Several files held by several programs (the launcher open, and the
// printer tool holding the runtime): the detail names the first file in
// archive order, and the line every program, so that one round of closing
// them is enough.
TEST_F(HeldFilesTest, SeveralHeldFilesNameTheFirstAndEveryProgram) {
  ops_.held["node.exe"] = kForever;
  ops_.held_by["node.exe"] = {"ConfigurarImpresora.exe"};
  ops_.held["Molvera.exe"] = kForever;
  ops_.held_by["Molvera.exe"] = {"Sistema Molvera (Molvera.exe)", "ConfigurarImpresora.exe"};
  Status status = extract(Span(Product()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\Molvera.exe: en uso\nLo tienen abierto: Sistema Molvera (Molvera.exe), "
                                  "ConfigurarImpresora.exe.");
  EXPECT_EQ(Renames(ops_), 0u);
  ExpectOldTree();
}

// A first install: no old file, so nobody is asked who holds one.
TEST_F(HeldFilesTest, AFirstInstallAsksNobodyWhoHoldsWhat) {
  const std::string fresh = temp_.Join("Nuevo");
  ASSERT_TRUE(extract(Span(Product()), fresh, ops_).ok());
  EXPECT_TRUE(ops_.asked_holds.empty());
  EXPECT_EQ(ReadWholeFile(fresh + "\\Molvera.exe"), "lanzador nuevo");
}

// Where nobody is named, the detail is the error alone; a refusal that is
// not a passing hold (a folder in the file's place, say) is not waited for
// and names nobody.
TEST_F(HeldFilesTest, NoNamesNoLineAndALastingRefusalIsNotWaitedFor) {
  ops_.held["node.exe"] = kForever;
  Status status = extract(Span(Product()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ + "\\node\\node.exe: en uso");
  EXPECT_EQ(Renames(ops_), 0u);

  // The attribute check refuses the first file for good; the launcher held
  // after it does not count, and nothing is waited for.
  HeldOps lasting;
  lasting.refused = {"index.html"};
  lasting.held["Molvera.exe"] = kForever;
  lasting.held_by["Molvera.exe"] = {"Molvera.exe"};
  lasting.holders = {"Molvera.exe"};
  RecordedPauses pauses;
  status = extract(Span(Product()), dest_, lasting);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ + "\\app\\index.html: es una carpeta");
  EXPECT_TRUE(pauses.pauses().empty());
  EXPECT_TRUE(lasting.asked.empty());
  EXPECT_TRUE(lasting.asked_holds.empty());
  EXPECT_EQ(Renames(lasting), 0u);
  ExpectOldTree();
}

// The files are asked about together, within one brief budget: holds on two
// files that pass within it only delay the copy, by the longer of the two.
TEST_F(HeldFilesTest, BriefHoldsAreWaitedOutAndTheCopyGoesOn) {
  ops_.held["index.html"] = 5;   // 10 + 20 + 40 + 80 + 160 ms
  ops_.held["Molvera.exe"] = 4;  // within those
  ASSERT_TRUE(extract(Span(Product()), dest_, ops_).ok());
  EXPECT_EQ(pauses_.pauses(), (std::vector<long long>{10, 20, 40, 80, 160}));
  EXPECT_EQ(ops_.asked_holds.size(), 6u);
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\index.html"), "indice nuevo");
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador nuevo");
  EXPECT_FALSE(Exists(dest_ + "\\Molvera.exe.nuevo"));
}

// A temporary a scanner never lets go and an old file that stays held, in
// an entry before it, the same entry, or one after it: the earliest entry's
// error, as if each entry's old file and then its temporary were asked in
// turn, whatever the order the checks take; nothing replaced. The scan's
// error suspects the antivirus and names nobody.
struct ScanAndHoldCase {
  const char* scanned;  // the temporary read for good
  const char* held;     // the old file held for good
  bool scan_shown;      // the scan's error shown, not the hold's
  long long paused_ms;  // 30 s for the scan, then 2 s for a hold it still asks
};

class ScanAndHoldTest : public HeldFilesTest, public ::testing::WithParamInterface<ScanAndHoldCase> {};

TEST_P(ScanAndHoldTest, TheEarliestEntrysErrorIsShown) {
  ops_.scanned = {GetParam().scanned};
  ops_.held[GetParam().held] = kForever;
  ops_.held_by[GetParam().held] = {"Sistema Molvera (Molvera.exe)"};
  ops_.holders = {"MsMpEng.exe"};
  Status status = extract(Span(Product()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  if (GetParam().scan_shown) {
    EXPECT_EQ(status.message(), "no se pudo colocar " + dest_ +
                                    "\\Molvera.exe: otro programa (por ejemplo, el antivirus) sigue leyendo el "
                                    "archivo nuevo");
  } else {
    EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ + "\\" + GetParam().held +
                                    ": en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe).");
  }
  EXPECT_EQ(RecordedPauses::total(), GetParam().paused_ms);
  EXPECT_TRUE(ops_.asked.empty()) << "a scan names nobody; a hold, the check's own holders";
  EXPECT_EQ(Renames(ops_), 0u);
  ExpectOldTree();
}

INSTANTIATE_TEST_SUITE_P(Table, ScanAndHoldTest,
                         ::testing::Values(ScanAndHoldCase{"node.exe.nuevo", "Molvera.exe", false, 32000},
                                           ScanAndHoldCase{"Molvera.exe.nuevo", "Molvera.exe", false, 32000},
                                           ScanAndHoldCase{"Molvera.exe.nuevo", "node.exe", true, 30000}));

// An entry the path guard refuses stops the copy before anything is
// asked or written, the entries before it included.
TEST_F(HeldFilesTest, ARefusedPathStopsTheCopyBeforeAnyCheck) {
  ZipWriter writer;
  writer.Add("Molvera.exe", "lanzador nuevo");
  writer.Add("../fuera.txt", "x");
  writer.Add("node/node.exe", "runtime nuevo");
  Status status = extract(Span(writer.Finish()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "ruta no válida en el paquete: ../fuera.txt");
  EXPECT_TRUE(ops_.probes.empty());
  EXPECT_TRUE(ops_.writes.empty());
  ExpectOldTree();
}

// A file taken before the swap (the user opened the program again, here as
// the runtime's temporary is made, or while a scanner still reads it):
// right before the swap, once the scans have ended, it is found held, its
// budget of about 2 s is waited out, and the copy fails with the held-file
// texts and the holders, nothing replaced, no temporary and no new folder
// left.
struct TakenCase {
  bool while_scanned;                  // false: while the runtime's temporary is made
  std::vector<long long> scan_pauses;  // the scan's, before the check's own budget
};

class TakenBeforeTheSwapTest : public HeldFilesTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenBeforeTheSwapTest, AFileTakenBeforeTheSwapStopsTheCopy) {
  class TakingOps : public HeldOps {
   public:
    bool while_scanned = false;
    Result<fs::File> CreateNew(const std::string& path) override {
      if (!while_scanned && path.ends_with("node.exe.nuevo")) Take("Molvera.exe");
      return HeldOps::CreateNew(path);
    }
    // The scan of the runtime's temporary lasts 3 s of pauses.
    Status ProbeReplaceable(const std::string& path) override {
      if (while_scanned && path.ends_with("node.exe.nuevo") && RecordedPauses::total() < 3000) {
        Take("Molvera.exe");
        return Error{"no se pudo reemplazar " + path + ": Violación de recurso compartido.", true};
      }
      return HeldOps::ProbeReplaceable(path);
    }
  } ops;
  ops.while_scanned = GetParam().while_scanned;
  ops.held_by["Molvera.exe"] = {"Sistema Molvera (Molvera.exe)"};
  Status status = extract(Span(Product()), dest_, ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\Molvera.exe: en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe).");
  std::vector<long long> pauses = GetParam().scan_pauses;
  pauses.insert(pauses.end(), testing_support::kWholeHoldBudget.begin(), testing_support::kWholeHoldBudget.end());
  EXPECT_EQ(pauses_.pauses(), pauses);
  EXPECT_EQ(Renames(ops), 0u);
  ExpectOldTree();
  EXPECT_FALSE(Exists(dest_ + "\\app\\index.html.nuevo"));
  EXPECT_FALSE(Exists(dest_ + "\\node\\node.exe.nuevo"));
}

INSTANTIATE_TEST_SUITE_P(Table, TakenBeforeTheSwapTest,
                         ::testing::Values(TakenCase{false, {}},
                                           TakenCase{true, {10, 20, 40, 80, 160, 320, 640, 1000, 1000}}));

// A hold the copy itself meets (the file was taken after the check) names
// the holders the same way; an error that is no hold names nobody.
TEST(WithHolders, AddsTheLineOnlyToAHoldThatOutlastedItsBudget) {
  HeldOps ops;
  ops.holders = {"Sistema Molvera (Molvera.exe)"};
  Status held = withHolders(Error{"no se pudo reemplazar C:\\M\\a.exe: en uso", true}, "C:\\M\\a.exe", "C:\\M", ops);
  EXPECT_EQ(held.message(), "no se pudo reemplazar C:\\M\\a.exe: en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe).");
  EXPECT_TRUE(held.error().transient);
  Status full = withHolders(Error{"no se pudo escribir el archivo C:\\M\\a.exe.nuevo: disco lleno"}, "C:\\M\\a.exe",
                            "C:\\M", ops);
  EXPECT_EQ(full.message(), "no se pudo escribir el archivo C:\\M\\a.exe.nuevo: disco lleno");
  EXPECT_TRUE(withHolders(Ok(), "C:\\M\\a.exe", "C:\\M", ops).ok());
  EXPECT_EQ(ops.asked.size(), 1u);
}

}  // namespace
}  // namespace molvera

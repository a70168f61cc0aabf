// The check for held files right before the swap, through the FileOps seam:
// which files it asks about, each file's budget of pauses, and what the copy
// replaces when a file stays held (nothing).
#include "installer/copy/held_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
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

// Files held for a number of probes (kForever: for good), every write recorded, and the holders the seam names. The
// copy's workers probe and write from several threads: the record is locked.
class HeldOps : public FileOps {
 public:
  std::map<std::string, int> held;        // leaf name -> probes that meet the hold
  bool lasting = false;                   // the hold's error is not a passing one
  std::vector<std::string> holders;
  std::vector<std::string> probes, writes;
  std::vector<std::vector<std::string>> asked;  // the files ProgramsHolding was asked about
  std::string asked_folder;

  Status ProbeReplaceable(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      probes.push_back(Leaf(path));
      auto found = held.find(Leaf(path));
      bool is_held = found != held.end() && found->second > 0;
      if (is_held) --found->second;
      if (is_held) return Error{"no se pudo reemplazar " + path + ": en uso", !lasting};
    }
    return FileOps::ProbeReplaceable(path);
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

// Right before the swap, once every file is staged, each old file is asked
// about, and each temporary; a folder entry is not.
TEST_F(HeldFilesTest, NothingHeldAsksAboutEveryFileThenCopies) {
  ASSERT_TRUE(extract(Span(Product()), dest_, ops_).ok());
  std::vector<std::string> probes = ops_.probes;  // asked side by side
  std::sort(probes.begin(), probes.end());
  EXPECT_EQ(probes, (std::vector<std::string>{"Molvera.exe", "Molvera.exe.nuevo", "index.html", "index.html.nuevo",
                                              "node.exe", "node.exe.nuevo"}));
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
  ops_.holders = {"Sistema Molvera (Molvera.exe)", "Bloc de notas (notepad.exe)"};
  Status status = extract(Span(Product()), dest_, ops_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\Molvera.exe: en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe), Bloc de "
                                  "notas (notepad.exe).");
  EXPECT_EQ(pauses_.pauses(), testing_support::kWholeHoldBudget);
  EXPECT_EQ(Renames(ops_), 0u);
  ASSERT_EQ(ops_.asked.size(), 1u);
  EXPECT_EQ(ops_.asked[0], (std::vector<std::string>{dest_ + "\\Molvera.exe", dest_ + "\\Molvera.exe.nuevo"}));
  EXPECT_EQ(ops_.asked_folder, dest_);
  ExpectOldTree();
  EXPECT_FALSE(Exists(dest_ + "\\app\\index.html.nuevo"));
  EXPECT_FALSE(Exists(dest_ + "\\node\\node.exe.nuevo"));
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

  HeldOps lasting;
  lasting.held["index.html"] = kForever;
  lasting.lasting = true;
  lasting.holders = {"Molvera.exe"};
  RecordedPauses pauses;
  status = extract(Span(Product()), dest_, lasting);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ + "\\app\\index.html: en uso");
  EXPECT_TRUE(pauses.pauses().empty());
  EXPECT_TRUE(lasting.asked.empty());
  EXPECT_EQ(Renames(lasting), 0u);
  ExpectOldTree();
}

// Each file has a budget of its own, and the files are asked about side by
// side: holds on two files that each pass within their budget only delay
// the copy.
TEST_F(HeldFilesTest, BriefHoldsAreWaitedOutAndTheCopyGoesOn) {
  ops_.held["index.html"] = 5;   // 10 + 20 + 40 + 80 + 160 ms
  ops_.held["Molvera.exe"] = 4;  // 10 + 20 + 40 + 80 ms
  ASSERT_TRUE(extract(Span(Product()), dest_, ops_).ok());
  std::vector<long long> pauses = pauses_.pauses();
  std::sort(pauses.begin(), pauses.end());
  EXPECT_EQ(pauses, (std::vector<long long>{10, 10, 20, 20, 40, 40, 80, 80, 160}));
  EXPECT_EQ(ReadWholeFile(dest_ + "\\app\\index.html"), "indice nuevo");
  EXPECT_EQ(ReadWholeFile(dest_ + "\\Molvera.exe"), "lanzador nuevo");
  EXPECT_FALSE(Exists(dest_ + "\\Molvera.exe.nuevo"));
}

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

// A file taken while the files are staged (the user opened the program
// again, here as the runtime's temporary is made): right before the swap it
// is found held, its budget of about 2 s is waited out, and the copy fails
// with the held-file texts and the holders, nothing replaced, no temporary
// and no new folder left.
TEST_F(HeldFilesTest, AFileTakenWhileStagingStopsTheCopyBeforeTheSwap) {
  class TakenWhileStaging : public HeldOps {
   public:
    Result<fs::File> CreateNew(const std::string& path) override {
      if (path.ends_with("node.exe.nuevo")) Take("Molvera.exe");
      return HeldOps::CreateNew(path);
    }
  } ops;
  ops.holders = {"Sistema Molvera (Molvera.exe)"};
  Status status = extract(Span(Product()), dest_, ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + dest_ +
                                  "\\Molvera.exe: en uso\nLo tiene abierto: Sistema Molvera (Molvera.exe).");
  EXPECT_EQ(pauses_.pauses(), testing_support::kWholeHoldBudget);
  ASSERT_EQ(ops.asked.size(), 1u);
  EXPECT_EQ(ops.asked[0], (std::vector<std::string>{dest_ + "\\Molvera.exe", dest_ + "\\Molvera.exe.nuevo"}));
  EXPECT_EQ(Renames(ops), 0u);
  ExpectOldTree();
  EXPECT_FALSE(Exists(dest_ + "\\app\\index.html.nuevo"));
  EXPECT_FALSE(Exists(dest_ + "\\node\\node.exe.nuevo"));
}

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

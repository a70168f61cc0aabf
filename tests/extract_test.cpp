#include "installer/copy/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/path.h"
#include "tests/support/recorded_pauses.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::Exists;
using testing_support::IsDirectory;
using testing_support::ListTree;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;
using testing_support::ZipWriter;

std::span<const uint8_t> Span(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

std::vector<uint8_t> Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter writer;
  for (const auto& [name, data] : entries) writer.Add(name, data);
  return writer.Finish();
}

// The guard and the shape of the tree, entry name by entry name.
struct GuardCase {
  std::string name;
  bool accepted;
  std::vector<std::string> tree;  // what dest holds afterwards
  std::string shown = "";         // the name in the error text, when not the stored one
};

class GuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTest, PlacesOrRefusesTheEntry) {
  TempDir temp;
  std::string dest = temp.Join("KALDEN\\Molvera");
  std::vector<uint8_t> bytes = Archive({{"primero.txt", "1"}, {GetParam().name, "contenido"}, {"ultimo.txt", "3"}});
  Status status = extract(Span(bytes), dest);
  if (GetParam().accepted) {
    ASSERT_TRUE(status.ok()) << status.message();
  } else {
    ASSERT_FALSE(status.ok());
    const std::string& shown = GetParam().shown.empty() ? GetParam().name : GetParam().shown;
    EXPECT_EQ(status.message(), "ruta no válida en el paquete: " + shown);
  }
  EXPECT_EQ(ListTree(dest), GetParam().tree);
  if (GetParam().accepted) {
    // Nothing ever lands beside dest.
    EXPECT_EQ(ListTree(temp.path()).size(), ListTree(dest).size() + 2) << "only KALDEN/ and KALDEN/Molvera/ besides";
  } else {
    // The guard decides every entry before anything is written.
    EXPECT_TRUE(ListTree(temp.path()).empty());
  }
}

const std::vector<std::string> kRefusedTree = {};

INSTANTIATE_TEST_SUITE_P(
    Table, GuardTest,
    ::testing::Values(
        // Paths that leave the install folder, or are the folder itself.
        GuardCase{"../x.txt", false, kRefusedTree},
        GuardCase{"a/../../x.txt", false, kRefusedTree},
        GuardCase{"a\\..\\..\\x.txt", false, kRefusedTree},
        GuardCase{"../Molvera-otro/x.txt", false, kRefusedTree},
        GuardCase{"../Molvera/x.txt", false, kRefusedTree},  // back inside, but only for this one folder's name
        GuardCase{"a/../../Molvera/x.txt", false, kRefusedTree},
        GuardCase{"./", false, kRefusedTree},
        GuardCase{"a/..", false, kRefusedTree},
        // Device names, bare, with an extension, as a folder, in any letter case.
        GuardCase{"CON", false, kRefusedTree},
        GuardCase{"aux.txt", false, kRefusedTree},
        GuardCase{"nul.json", false, kRefusedTree},
        GuardCase{"Prn.tar.gz", false, kRefusedTree},
        GuardCase{"COM1", false, kRefusedTree},
        GuardCase{"com0.log", false, kRefusedTree},
        GuardCase{"LpT9.dat", false, kRefusedTree},
        GuardCase{"conin$", false, kRefusedTree},
        GuardCase{"CONOUT$.txt", false, kRefusedTree},
        GuardCase{"COM\u00b9.txt", false, kRefusedTree},  // superscript one
        GuardCase{"lpt\u00b3", false, kRefusedTree},      // superscript three
        GuardCase{"COM\u00b2", false, kRefusedTree},      // superscript two
        GuardCase{"com\u00b2.txt", false, kRefusedTree},
        GuardCase{"LPT\u00b2", false, kRefusedTree},
        GuardCase{"app/lpt\u00b2.log", false, kRefusedTree},
        GuardCase{"CON .txt", false, kRefusedTree},
        GuardCase{"app/NUL/x.js", false, kRefusedTree},
        GuardCase{"aux/", false, kRefusedTree},
        // Names that end in a dot or a space, which Windows would drop.
        GuardCase{"x.txt.", false, kRefusedTree},
        GuardCase{"x.txt ", false, kRefusedTree},
        GuardCase{"carpeta./x.txt", false, kRefusedTree},
        GuardCase{"carpeta /x.txt", false, kRefusedTree},
        GuardCase{"...", false, kRefusedTree},
        GuardCase{"docs./", false, kRefusedTree},
        // Characters Windows gives a meaning to: a stream, wildcards, redirections.
        GuardCase{"a.txt:oculto", false, kRefusedTree},
        GuardCase{"a.txt::$DATA", false, kRefusedTree},
        GuardCase{"C:x.txt", false, kRefusedTree},
        GuardCase{"a<b.txt", false, kRefusedTree},
        GuardCase{"a>b.txt", false, kRefusedTree},
        GuardCase{"a\"b.txt", false, kRefusedTree},
        GuardCase{"a|b.txt", false, kRefusedTree},
        GuardCase{"a?.txt", false, kRefusedTree},
        GuardCase{"app/*.js", false, kRefusedTree},
        // Control characters, shown escaped so that the text keeps to one line.
        GuardCase{"a\x01" "b.txt", false, kRefusedTree, "a\\x01b.txt"},
        GuardCase{"a\tb.txt", false, kRefusedTree, "a\\x09b.txt"},
        GuardCase{"l\u00ednea\r\nnueva.txt", false, kRefusedTree, "l\u00ednea\\x0D\\x0Anueva.txt"},
        GuardCase{std::string("a\0b.txt", 7), false, kRefusedTree, "a\\x00b.txt"},
        GuardCase{std::string("\0", 1), false, kRefusedTree, "\\x00"},
        // Names longer than NTFS keeps, or a file's name without room for ".nuevo".
        GuardCase{std::string(250, 'f'), false, kRefusedTree},
        GuardCase{"app/" + std::string(256, 'd') + "/x.txt", false, kRefusedTree},
        GuardCase{std::string(256, 'd') + "/", false, kRefusedTree},
        // U+FFFD: what a tool leaves where it could not read a name.
        GuardCase{"Se\uFFFDal.txt", false, kRefusedTree},
        // Accepted: inside the folder, plain names. (A folder of 255 units is
        // in archive_check_test's table: a test's listing cannot enter it under Wine.)
        GuardCase{std::string(249, 'f'), true, {std::string(249, 'f'), "primero.txt", "ultimo.txt"}},
        GuardCase{"/x.txt", true, {"primero.txt", "ultimo.txt", "x.txt"}},
        GuardCase{"a/b/c.txt", true, {"a/", "a/b/", "a/b/c.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"docs/", true, {"docs/", "primero.txt", "ultimo.txt"}},
        GuardCase{"a//b/./c.txt", true, {"a/", "a/b/", "a/b/c.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"a/../x.txt", true, {"primero.txt", "ultimo.txt", "x.txt"}},
        GuardCase{"a./../x.txt", true, {"primero.txt", "ultimo.txt", "x.txt"}},  // "a." never reaches the disk
        GuardCase{"CONSOLA.txt", true, {"CONSOLA.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"COM10.txt", true, {"COM10.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"lpt.txt", true, {"lpt.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"nulo/aux_1.json", true, {"nulo/", "nulo/aux_1.json", "primero.txt", "ultimo.txt"}},
        GuardCase{".gitignore", true, {".gitignore", "primero.txt", "ultimo.txt"}},
        GuardCase{"a..b.txt", true, {"a..b.txt", "primero.txt", "ultimo.txt"}},
        GuardCase{"con_x .y", true, {"con_x .y", "primero.txt", "ultimo.txt"}}));

// One entry's temporary would be another entry: refused before anything is written.
TEST(ExtractTest, TemporaryNameClashWritesNothing) {
  TempDir temp;
  std::string dest = temp.Join("dest");
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "programa"}, {"icono/molvera.ico", "icono"},
                                        {"MOLVERA.EXE.Nuevo", "otro"}});
  Status status = extract(Span(bytes), dest);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "ruta no válida en el paquete: MOLVERA.EXE.Nuevo");
  EXPECT_FALSE(Exists(dest));
}

TEST(ExtractTest, WritesTheDataAndLeavesNoTemporary) {
  TempDir temp;
  std::string dest = temp.Join("dest");
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "programa v1"}, {"icono/molvera.ico", "icono"}});
  ASSERT_TRUE(extract(Span(bytes), dest).ok());
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "Molvera.exe"})), "programa v1");
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "icono", "molvera.ico"})), "icono");

  // Installing again replaces every file, leaves foreign files alone and no ".nuevo" behind.
  ASSERT_TRUE(WriteWholeFile(JoinPath({dest, "ajeno.txt"}), "del usuario"));
  bytes = Archive({{"Molvera.exe", "programa v2, más largo"}, {"icono/molvera.ico", "ic"}});
  ASSERT_TRUE(extract(Span(bytes), dest).ok());
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "Molvera.exe"})), "programa v2, más largo");
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "icono", "molvera.ico"})), "ic");
  EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"Molvera.exe", "ajeno.txt", "icono/", "icono/molvera.ico"}));
}

TEST(ExtractTest, ChecksumErrorDeletesTheTemporaryAndKeepsTheOldFile) {
  TempDir temp;
  std::string dest = temp.path();
  ASSERT_TRUE(WriteWholeFile(JoinPath({dest, "Molvera.exe"}), "viejo"));
  ZipWriter writer;
  writer.Add("Molvera.exe", std::string(300000, 'n'));
  std::vector<uint8_t> bytes = writer.Finish();
  bytes[writer.layout()[0].central_header + 16] ^= 1;
  Status status = extract(Span(bytes), dest);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "el archivo Molvera.exe del paquete está dañado: error de suma de verificación (CRC-32)");
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "Molvera.exe"})), "viejo");
  EXPECT_EQ(ListTree(dest), std::vector<std::string>{"Molvera.exe"});
}

// An update whose tenth entry cannot be read leaves every old file as it
// was; a first install of it leaves nothing, not even the folders it made.
TEST(ExtractTest, AnErrorInTheTenthEntryLeavesTheTreeAsItWas) {
  TempDir temp;
  const std::string dest = temp.Join("Molvera");
  ZipWriter old_writer, new_writer;
  for (int i = 1; i <= 12; ++i) old_writer.Add(Format("f%d.txt", i), Format("viejo %d", i));
  for (int i = 1; i <= 12; ++i) new_writer.Add(Format("d%d/f%d.txt", i % 3, i), Format("nuevo %d", i));
  std::vector<uint8_t> old_bytes = old_writer.Finish();
  std::vector<uint8_t> new_bytes = new_writer.Finish();
  testing_support::PutU16(new_bytes, new_writer.layout()[9].central_header + 10, 99);  // unsupported method

  Status status = extract(Span(new_bytes), dest);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "la entrada d1/f10.txt usa el método de compresión 99, que no se admite");
  EXPECT_EQ(ListTree(temp.path()), std::vector<std::string>{}) << "the install folder it made is gone too";

  ASSERT_TRUE(extract(Span(old_bytes), dest).ok());
  const std::vector<std::string> before = ListTree(dest);
  status = extract(Span(new_bytes), dest);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "la entrada d1/f10.txt usa el método de compresión 99, que no se admite");
  EXPECT_EQ(ListTree(dest), before);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(ReadWholeFile(JoinPath({dest, Format("f%d.txt", i)})), Format("viejo %d", i));
}

TEST(ExtractTest, UnreadableArchiveWritesNothing) {
  TempDir temp;
  std::string dest = temp.Join("dest");
  std::vector<uint8_t> junk(1000, 0x42);
  Status status = extract(Span(junk), dest);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "el paquete ZIP está dañado: no se encontró el fin del directorio central");
  EXPECT_FALSE(Exists(dest));
}

TEST(ExtractTest, FileWhereAFolderMustGoFails) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("app"), "soy un archivo"));
  std::vector<uint8_t> bytes = Archive({{"app/index.html", "<html>"}});
  Status status = extract(Span(bytes), temp.path());
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("no se pudo crear la carpeta " + temp.Join("app")), std::string::npos)
      << status.message();
}

// Records the file operations of an extraction and fails the one chosen.
// A held file fails its first attempts as another program's brief hold
// would; each file counts its own attempts. The copy's workers call it from
// several threads: the record is locked.
class RecordingOps : public FileOps {
 public:
  enum class Fault { kNone, kCreate, kWrite, kFlush, kClose, kRename };
  static constexpr int kForever = 1000;
  explicit RecordingOps(Fault fault = Fault::kNone, int held_creates = 0, int held_renames = 0)
      : fault_(fault), held_creates_(held_creates), held_renames_(held_renames) {}

  std::vector<std::string> calls;
  std::vector<uint64_t> reserved;  // the room asked for, file by file
  int creates = 0, renames = 0;    // attempts, all files together

  Status CreateDirectories(const std::string& path) override {
    Record("mkdir " + Leaf(path));
    return FileOps::CreateDirectories(path);
  }
  Result<fs::Folder> EnterFolder(const std::string& path) override {
    Record("enter " + Leaf(path));
    return FileOps::EnterFolder(path);
  }
  Result<fs::File> CreateNew(const std::string& path) override {
    int attempt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls.push_back("create " + Leaf(path));
      ++creates;
      attempt = ++creates_of_[path];
    }
    if (attempt <= held_creates_) return Error{"falla inyectada: en uso al crear", true};
    if (fault_ == Fault::kCreate) return Error{"falla inyectada al crear"};
    Result<fs::File> real = FileOps::CreateNew(path);
    if (!real) return real;
    return fs::File(std::make_unique<FaultyFile>(std::move(*real), fault_, *this));
  }
  Status RemoveFile(const std::string& path) override {
    Record("remove " + Leaf(path));
    return FileOps::RemoveFile(path);
  }
  // Nobody is named as holding a file, whatever runs on the machine.
  std::vector<std::string> ProgramsHolding(const std::vector<std::string>&, const std::string&) override { return {}; }
  Status Move(fs::FolderFile& file, const std::string& from, const std::string& to) override {
    int attempt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls.push_back("rename " + Leaf(from) + " " + Leaf(to));
      ++renames;
      attempt = ++renames_of_[from];
    }
    if (attempt <= held_renames_) return Error{"falla inyectada: en uso al renombrar", true};
    if (fault_ == Fault::kRename) return Error{"falla inyectada al renombrar"};
    return FileOps::Move(file, from, to);
  }
  Result<fs::FolderFiles::LinkOutcome> LinkBackup(const std::string& target, const std::string& backup) override {
    Record("link " + Leaf(target) + " " + Leaf(backup));
    return FileOps::LinkBackup(target, backup);
  }
  Status RemoveBackup(const std::string& backup, const std::string& target) override {
    Record("remove " + Leaf(backup));
    return FileOps::RemoveBackup(backup, target);
  }

  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(std::move(call));
  }

 private:
  class FaultyFile : public fs::File::Impl {
   public:
    FaultyFile(fs::File real, Fault fault, RecordingOps& ops) : real_(std::move(real)), fault_(fault), ops_(ops) {}
    void Reserve(uint64_t size) override {
      {
        std::lock_guard<std::mutex> lock(ops_.mutex_);
        ops_.reserved.push_back(size);
      }
      real_.Reserve(size);
    }
    Status Write(const void* data, size_t size) override {
      if (fault_ == Fault::kWrite) return Error{"falla inyectada al escribir"};
      return real_.Write(data, size);
    }
    Status Flush() override {
      ops_.Record("flush");
      if (fault_ == Fault::kFlush) return Error{"falla inyectada al asentar"};
      return real_.Flush();
    }
    Status Close() override {
      ops_.Record("close");
      Status status = real_.Close();
      if (fault_ == Fault::kClose) return Error{"falla inyectada al cerrar"};
      return status;
    }

   private:
    fs::File real_;
    Fault fault_;
    RecordingOps& ops_;
  };

  static std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }
  std::mutex mutex_;
  Fault fault_;
  int held_creates_;
  int held_renames_;
  std::map<std::string, int> creates_of_, renames_of_;
};

struct FaultCase {
  RecordingOps::Fault fault;
  const char* error;
  std::vector<std::string> calls;
  const char* target_after;  // content of Molvera.exe afterwards
  const char* temp_after;    // content of Molvera.exe.nuevo afterwards, nullptr: absent
};

class WriteEntryFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The target is only ever replaced by one rename: never deleted first, so it
// is always either the old file or the new one, and the new data is flushed
// before it takes the name. A failure that is not a passing hold is never
// repeated.
TEST_P(WriteEntryFaultTest, TargetIsAlwaysTheOldFileOrTheNewOne) {
  TempDir temp;
  std::string target = temp.Join("Molvera.exe");
  ASSERT_TRUE(WriteWholeFile(target, "viejo"));
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "nuevo"}});
  RecordingOps ops(GetParam().fault);
  testing_support::RecordedPauses pauses;
  Status status = extract(Span(bytes), temp.path(), ops);
  if (GetParam().error) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), GetParam().error);
  } else {
    EXPECT_TRUE(status.ok()) << status.message();
  }
  // The folders above the install folder are made, the install folder entered, once.
  const std::string& dest = temp.path();
  std::string parent = ParentPath(dest);
  std::vector<std::string> expected = {"mkdir " + parent.substr(parent.find_last_of('\\') + 1),
                                       "enter " + dest.substr(dest.find_last_of('\\') + 1)};
  expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
  EXPECT_EQ(ops.calls, expected);
  EXPECT_TRUE(pauses.pauses().empty());
  EXPECT_EQ(ReadWholeFile(target), GetParam().target_after);
  if (GetParam().temp_after) {
    EXPECT_EQ(ReadWholeFile(target + ".nuevo"), GetParam().temp_after);
  } else {
    EXPECT_FALSE(Exists(target + ".nuevo"));
  }
}

using Fault = RecordingOps::Fault;
INSTANTIATE_TEST_SUITE_P(
    Table, WriteEntryFaultTest,
    ::testing::Values(
        FaultCase{Fault::kNone, nullptr,
                  {"create Molvera.exe.nuevo", "flush", "close", "link Molvera.exe Molvera.exe.viejo",
                   "rename Molvera.exe.nuevo Molvera.exe", "remove Molvera.exe.viejo"},
                  "nuevo", nullptr},
        FaultCase{Fault::kCreate, "falla inyectada al crear", {"create Molvera.exe.nuevo"}, "viejo", nullptr},
        FaultCase{Fault::kWrite, "falla inyectada al escribir",
                  {"create Molvera.exe.nuevo", "close", "remove Molvera.exe.nuevo"}, "viejo", nullptr},
        FaultCase{Fault::kFlush, "falla inyectada al asentar",
                  {"create Molvera.exe.nuevo", "flush", "close", "remove Molvera.exe.nuevo"}, "viejo", nullptr},
        // A temporary that could not be closed goes too, where it can.
        FaultCase{Fault::kClose, "falla inyectada al cerrar",
                  {"create Molvera.exe.nuevo", "flush", "close", "remove Molvera.exe.nuevo"}, "viejo", nullptr},
        // The old file stays; the temporary that could not take its name
        // goes, and the backup name beside the old file.
        FaultCase{Fault::kRename, "falla inyectada al renombrar",
                  {"create Molvera.exe.nuevo", "flush", "close", "link Molvera.exe Molvera.exe.viejo",
                   "rename Molvera.exe.nuevo Molvera.exe", "remove Molvera.exe.nuevo", "remove Molvera.exe.viejo"},
                  "viejo", nullptr}));

// A file held by another program: its temporary's creation and its
// replacement are tried again after growing pauses, within one budget of
// about 2 s for the file; a hold that outlasts it ends as an unheld failure.
struct HoldCase {
  int held_creates;  // attempts that meet the hold
  int held_renames;
  const char* error;  // nullptr: success
  std::vector<long long> pauses;
  int creates, renames;  // attempts made
  const char* target_after;
  const char* temp_after;
};

class WriteEntryHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(WriteEntryHoldTest, HoldsAreWaitedOutWithinTheBudget) {
  TempDir temp;
  std::string target = temp.Join("Molvera.exe");
  ASSERT_TRUE(WriteWholeFile(target, "viejo"));
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "nuevo"}});
  RecordingOps ops(Fault::kNone, GetParam().held_creates, GetParam().held_renames);
  testing_support::RecordedPauses pauses;
  Status status = extract(Span(bytes), temp.path(), ops);
  if (GetParam().error) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), GetParam().error);
  } else {
    EXPECT_TRUE(status.ok()) << status.message();
  }
  EXPECT_EQ(pauses.pauses(), GetParam().pauses);
  EXPECT_EQ(ops.creates, GetParam().creates);
  EXPECT_EQ(ops.renames, GetParam().renames);
  EXPECT_EQ(ReadWholeFile(target), GetParam().target_after);
  if (GetParam().temp_after) {
    EXPECT_EQ(ReadWholeFile(target + ".nuevo"), GetParam().temp_after);
  } else {
    EXPECT_FALSE(Exists(target + ".nuevo"));
  }
}

constexpr int kForever = RecordingOps::kForever;
const std::vector<long long>& kWholeBudget = testing_support::kWholeHoldBudget;
INSTANTIATE_TEST_SUITE_P(
    Table, WriteEntryHoldTest,
    ::testing::Values(
        HoldCase{2, 0, nullptr, {10, 20}, 3, 1, "nuevo", nullptr},
        HoldCase{0, 3, nullptr, {10, 20, 40}, 1, 4, "nuevo", nullptr},
        HoldCase{8, 0, nullptr, kWholeBudget, 9, 1, "nuevo", nullptr},  // free at the last attempt
        HoldCase{0, 8, nullptr, kWholeBudget, 1, 9, "nuevo", nullptr},
        HoldCase{kForever, 0, "falla inyectada: en uso al crear", kWholeBudget, 9, 0, "viejo", nullptr},
        HoldCase{0, kForever, "falla inyectada: en uso al renombrar", kWholeBudget, 1, 9, "viejo", nullptr},
        // The temporary used most of the file's budget; the swap has one of its own.
        HoldCase{7,
                 kForever,
                 "falla inyectada: en uso al renombrar",
                 {10, 20, 40, 80, 160, 320, 640, 10, 20, 40, 80, 160, 320, 640, 730},
                 8,
                 9,
                 "viejo",
                 nullptr}));

// Every file has a budget of its own.
TEST(ExtractTest, EachFileWaitsOutItsOwnHolds) {
  TempDir temp;
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "programa"}, {"node/node.exe", "runtime"}});
  // Each file's temporary is held for its first 8 attempts.
  RecordingOps ops(Fault::kNone, 8, 0);
  testing_support::RecordedPauses pauses;
  ASSERT_TRUE(extract(Span(bytes), temp.path(), ops).ok());
  std::vector<long long> expected = kWholeBudget;
  expected.insert(expected.end(), kWholeBudget.begin(), kWholeBudget.end());
  std::vector<long long> got = pauses.pauses();  // the two files' pauses, taken side by side
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ReadWholeFile(temp.Join("Molvera.exe")), "programa");
  EXPECT_EQ(ReadWholeFile(temp.Join("node\\node.exe")), "runtime");
}

// Each folder of the tree is entered once in a run, outermost first, however
// many files it holds; the folders above the install folder are only made.
TEST(ExtractTest, EachFolderIsEnteredOncePerRun) {
  TempDir temp;
  const std::string dest = temp.Join("KALDEN\\Molvera");
  std::vector<uint8_t> bytes = Archive({{"a.txt", "1"}, {"app/x.js", "2"}, {"app/lib/y.js", "3"}, {"app/z.js", "4"},
                                        {"b.txt", "5"}, {"app/lib/", ""}, {"node/node.exe", "6"}});
  for (int run = 0; run < 2; ++run) {  // the same over an earlier install
    class FoldersOnly : public RecordingOps {
     public:
      Result<fs::File> CreateNew(const std::string& path) override { return FileOps::CreateNew(path); }
      Status Move(fs::FolderFile& file, const std::string& from, const std::string& to) override {
        return FileOps::Move(file, from, to);
      }
      Result<fs::FolderFiles::LinkOutcome> LinkBackup(const std::string& target, const std::string& backup) override {
        return FileOps::LinkBackup(target, backup);
      }
      Status RemoveBackup(const std::string& backup, const std::string& target) override {
        return FileOps::RemoveBackup(backup, target);
      }
    } ops;
    ASSERT_TRUE(extract(Span(bytes), dest, ops).ok());
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"mkdir KALDEN", "enter Molvera", "enter app", "enter lib", "enter node"}));
  }
  EXPECT_EQ(ReadWholeFile(JoinPath({dest, "app", "lib", "y.js"})), "3");
}

// One folder spelt two ways in the archive is one folder on Windows: entered
// and held once, so that a failed first install removes it again.
TEST(ExtractTest, AFolderSpeltTwoWaysIsRemovedAgainAfterAFailure) {
#ifndef _WIN32
  GTEST_SKIP() << "letter case is folded in folder names on Windows only";
#endif
  // Folders as NTFS keeps them: by the folded name, each hold counted, and
  // a held folder refused to removal (no delete sharing).
  class FoldingOps : public FileOps {
   public:
    std::set<std::string> present;
    std::map<std::string, int> holds;
    Status CreateDirectories(const std::string&) override { return Ok(); }
    Result<fs::Folder> EnterFolder(const std::string& path) override {
      return present.insert(Fold(path)).second ? fs::Folder::kMade : fs::Folder::kFound;
    }
    Result<fs::HeldFolder> HoldFolder(const std::string& path, const fs::HeldFolder*) override {
      return fs::HeldFolder(std::make_unique<Hold>(holds[Fold(path)]), "");
    }
    Status RemoveEmptyFolder(const std::string& path) override {
      if (holds[Fold(path)] > 0) return Fail("no se pudo quitar la carpeta " + path + ": está abierta");
      present.erase(Fold(path));
      return Ok();
    }
    Result<fs::File> CreateNew(const std::string& path) override { return Error{"sin lugar para " + path}; }
    Result<fs::DiskSpace> DiskSpaceAt(const std::string&) override { return fs::DiskSpace{uint64_t{1} << 40, 4096}; }

   private:
    struct Hold : fs::HeldFolder::Impl {
      explicit Hold(int& count) : count_(count) { ++count_; }
      ~Hold() override { --count_; }
      int& count_;
    };
    static std::string Fold(std::string name) {
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return name;
    }
  } ops;
  std::vector<uint8_t> bytes = Archive({{"Datos/a.txt", "1"}, {"datos/b.txt", "2"}});
  EXPECT_FALSE(extract(Span(bytes), "C:\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera", ops).ok());
  EXPECT_TRUE(ops.present.empty()) << *ops.present.begin();
}

// A temporary an earlier run left behind is replaced by a new one, not written into.
TEST(ExtractTest, ATemporaryLeftBehindIsMadeNew) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("Molvera.exe"), "viejo"));
  ASSERT_TRUE(WriteWholeFile(temp.Join("Molvera.exe.nuevo"), std::string(100000, 'r')));
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "nuevo"}});
  ASSERT_TRUE(extract(Span(bytes), temp.path()).ok());
  EXPECT_EQ(ReadWholeFile(temp.Join("Molvera.exe")), "nuevo");
  EXPECT_EQ(ListTree(temp.path()), std::vector<std::string>{"Molvera.exe"});
}

// An update of 2,000 files whose 1,200th entry is damaged: every file is the
// old one, whole; no temporary anywhere.
TEST(ExtractTest, AFailureInTheMiddleOfTwoThousandFilesLeavesEveryFileOld) {
  TempDir temp;
  constexpr int kFiles = 2000, kDamaged = 1200;
  const auto name = [](int i) {
    return "app/node_modules/p" + std::to_string(i % 40) + "/m" + std::to_string(i) + ".js";
  };
  const auto data = [](int i, const std::string& version) {
    return version + " " + std::to_string(i) + std::string(i % 700, 'x');
  };
  ZipWriter old_writer, new_writer;
  for (int i = 0; i < kFiles; ++i) {
    old_writer.Add(name(i), data(i, "viejo"));
    new_writer.Add(name(i), data(i, "nuevo"));
  }
  std::vector<uint8_t> old_bytes = old_writer.Finish();
  Status installed = extract(Span(old_bytes), temp.path());
  ASSERT_TRUE(installed.ok()) << installed.message();
  std::vector<uint8_t> new_bytes = new_writer.Finish();
  new_bytes[new_writer.layout()[kDamaged].central_header + 16] ^= 1;  // its CRC-32
  Status status = extract(Span(new_bytes), temp.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "el archivo " + name(kDamaged) +
                                  " del paquete está dañado: error de suma de verificación (CRC-32)");
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(ReadWholeFile(temp.Join(name(i))), data(i, "viejo")) << name(i);
  }
  for (const std::string& found : ListTree(temp.path())) ASSERT_EQ(found.find(".nuevo"), std::string::npos) << found;
}

// Room is asked for ahead of each file's data, as much as the directory
// declares; a directory that claims more than the compressed data could ever
// give gets no more than that, and the size check still refuses the entry.
TEST(ExtractTest, RoomAskedForIsTheDeclaredSizeButNoMoreThanTheDataCanGive) {
  TempDir temp;
  ZipWriter writer;
  writer.Add("Molvera.exe", std::string(300000, 'n'));
  writer.Add("vacio.txt", "");
  writer.Add("guardado.bin", "datos guardados", 0);
  std::vector<uint8_t> bytes = writer.Finish();
  RecordingOps ops;
  ASSERT_TRUE(extract(Span(bytes), temp.path(), ops).ok());
  std::sort(ops.reserved.begin(), ops.reserved.end());  // asked side by side
  EXPECT_EQ(ops.reserved, (std::vector<uint64_t>{0, 15, 300000}));
  EXPECT_EQ(ReadWholeFile(temp.Join("Molvera.exe")), std::string(300000, 'n'));

  ASSERT_TRUE(WriteWholeFile(temp.Join("Molvera.exe"), "viejo"));
  writer = ZipWriter();
  writer.Add("Molvera.exe", "nuevo");
  bytes = writer.Finish();
  const size_t central = writer.layout()[0].central_header;
  const uint32_t compressed = bytes[central + 20] | bytes[central + 21] << 8;
  testing_support::PutU32(bytes, central + 24, 0xFFFFFFF0u);  // about 4 GiB declared
  RecordingOps claimed;
  Status status = extract(Span(bytes), temp.path(), claimed);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("su tamaño no coincide"), std::string::npos) << status.message();
  EXPECT_EQ(claimed.reserved, (std::vector<uint64_t>{uint64_t{compressed} * 1032}));
  EXPECT_EQ(ReadWholeFile(temp.Join("Molvera.exe")), "viejo");
  EXPECT_FALSE(Exists(temp.Join("Molvera.exe.nuevo")));
}

// A target that cannot be replaced (here a folder in its place) fails with
// the system's text, naming the target; no temporary is left beside it
// (on Windows the check before the copy finds it, elsewhere the rename).
TEST(ExtractTest, TargetThatCannotBeReplacedFailsAndLeavesNoTemporary) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("Molvera.exe\\dentro.txt"), "x"));
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "nuevo"}});
  Status status = extract(Span(bytes), temp.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + temp.Join("Molvera.exe") + ": ", 0), 0u)
      << status.message();
  EXPECT_FALSE(Exists(temp.Join("Molvera.exe.nuevo")));
  EXPECT_EQ(ReadWholeFile(temp.Join("Molvera.exe\\dentro.txt")), "x");
}

// Staging faults on chosen files: a write of a chosen temporary fails with
// the given text, optionally only once another chosen file has failed (or
// after a second at most), so that the earlier one in the archive fails last.
class StagingFaultOps : public FileOps {
 public:
  std::map<std::string, std::string> failing;  // temporary's leaf -> error of its first write
  std::string late;                            // this one's failure waits for another's
  std::vector<std::string> made;               // temporaries made, in the order they were

  Result<fs::File> CreateNew(const std::string& path) override {
    Result<fs::File> real = FileOps::CreateNew(path);
    if (!real) return real;
    const std::string leaf = path.substr(path.find_last_of('\\') + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      made.push_back(leaf);
    }
    auto found = failing.find(leaf);
    if (found == failing.end()) return real;
    return fs::File(std::make_unique<FailingFile>(std::move(*real), *this, found->second, leaf == late));
  }
  std::vector<std::string> ProgramsHolding(const std::vector<std::string>&, const std::string&) override { return {}; }

 private:
  class FailingFile : public fs::File::Impl {
   public:
    FailingFile(fs::File real, StagingFaultOps& ops, std::string error, bool late)
        : real_(std::move(real)), ops_(ops), error_(std::move(error)), late_(late) {}
    Status Write(const void*, size_t) override {
      if (late_) {
        std::unique_lock<std::mutex> lock(ops_.mutex_);
        ops_.failed_.wait_for(lock, std::chrono::seconds(1), [this] { return ops_.failures_ > 0; });
      }
      {
        std::lock_guard<std::mutex> lock(ops_.mutex_);
        ++ops_.failures_;
      }
      ops_.failed_.notify_all();
      return Error{error_};
    }
    Status Flush() override { return real_.Flush(); }
    Status Close() override { return real_.Close(); }

   private:
    fs::File real_;
    StagingFaultOps& ops_;
    std::string error_;
    bool late_;
  };

  std::mutex mutex_;
  std::condition_variable failed_;
  int failures_ = 0;
};

// An earlier installation of 40 files in four folders, and its update, which
// also brings a folder of its own.
class StagingFailureTest : public ::testing::Test {
 protected:
  static std::string Name(int i) { return Format("d%d/f%d.js", i % 4, i); }
  void SetUp() override {
    dest_ = temp_.Join("Molvera");
    ZipWriter old_writer, new_writer;
    for (int i = 0; i < kFiles; ++i) old_writer.Add(Name(i), Format("viejo %d", i) + std::string(i * 5000, 'v'));
    for (int i = 0; i < kFiles; ++i) new_writer.Add(Name(i), Format("nuevo %d", i) + std::string(i * 7000, 'n'));
    new_writer.Add("nueva/carpeta/x.js", "nuevo");
    std::vector<uint8_t> old_bytes = old_writer.Finish();
    update_ = new_writer.Finish();
    ASSERT_TRUE(extract(Span(old_bytes), dest_).ok());
    before_ = ListTree(dest_);
  }
  void ExpectOldTree() {
    EXPECT_EQ(ListTree(dest_), before_);
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_EQ(ReadWholeFile(JoinPath({dest_, Name(i)})), Format("viejo %d", i) + std::string(i * 5000, 'v'));
    }
  }
  std::string Temporary(int i) const { return Format("f%d.js.nuevo", i); }
  std::string Shown(int i) const { return JoinPath({dest_, Name(i)}) + ".nuevo"; }

  static constexpr int kFiles = 40;
  TempDir temp_;
  std::string dest_;
  std::vector<uint8_t> update_;
  std::vector<std::string> before_;
};

// The disk fills in the middle of staging: the system's text, and nothing
// replaced, no temporary, no new folder.
TEST_F(StagingFailureTest, ADiskThatFillsWhileStagingReplacesNothing) {
  StagingFaultOps ops;
  const std::string full = "no se pudo escribir el archivo " + Shown(23) + ": No queda espacio en el disco.";
  ops.failing[Temporary(23)] = full;
  Status status = extract(Span(update_), dest_, ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), full);
  ExpectOldTree();
}

// Two entries fail, the earlier one last: its error is the one shown, as a
// copy going one file after another would have met it. Tried a few times,
// since the threads' timing differs from run to run.
TEST_F(StagingFailureTest, TheEarliestEntrysErrorWhateverTheTiming) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    StagingFaultOps ops;
    ops.failing[Temporary(5)] = "falla del quinto";
    ops.failing[Temporary(9)] = "falla del noveno";
    ops.late = Temporary(5);
    Status status = extract(Span(update_), dest_, ops);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "falla del quinto");
    ExpectOldTree();
    // Once a failure is known no new entry starts: only those already handed out ran.
    EXPECT_LT(ops.made.size(), static_cast<size_t>(kFiles)) << "every entry was started";
  }
}

// Once staged, the new files take their places all together; the old tree
// stands until then.
TEST_F(StagingFailureTest, WithoutAFailureTheWholeUpdateIsInPlace) {
  ASSERT_TRUE(extract(Span(update_), dest_).ok());
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(ReadWholeFile(JoinPath({dest_, Name(i)})), Format("nuevo %d", i) + std::string(i * 7000, 'n'));
  }
  EXPECT_EQ(ReadWholeFile(JoinPath({dest_, "nueva", "carpeta", "x.js"})), "nuevo");
  for (const std::string& found : ListTree(dest_)) EXPECT_EQ(found.find(".nuevo"), std::string::npos) << found;
}

// A rename the checks could not foresee undoes the swap: the files before
// it are put back, and the tree is the old one, with no temporary, no backup
// and no new folder.
TEST_F(StagingFailureTest, AFailureInTheSwapPutsTheOldTreeBack) {
  class RefusedRename : public FileOps {
   public:
    Status Move(fs::FolderFile& file, const std::string& from, const std::string& to) override {
      if (to.ends_with("f7.js")) return Error{"falla inyectada al renombrar"};
      return FileOps::Move(file, from, to);
    }
  } ops;
  Status status = extract(Span(update_), dest_, ops);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "falla inyectada al renombrar");
  ExpectOldTree();
}

#ifdef _WIN32
// A running launcher holds its executable open without delete sharing: the
// check before the copy tries it again for the whole budget, then fails
// before anything is written, the file before it in the archive included.
TEST(ExtractTest, LauncherInUseFailsTheCopyBeforeAnythingIsWritten) {
  TempDir temp;
  std::string target = temp.Join("Molvera.exe");
  ASSERT_TRUE(WriteWholeFile(target, "viejo"));
  ASSERT_TRUE(WriteWholeFile(temp.Join("leame.txt"), "leame viejo"));
  std::ifstream held(testing_support::NativePath(target), std::ios::binary);
  ASSERT_TRUE(held);
  std::vector<uint8_t> bytes = Archive({{"leame.txt", "leame nuevo"}, {"app/index.html", "x"}, {"Molvera.exe", "nuevo"}});
  testing_support::RecordedPauses pauses;
  Status status = extract(Span(bytes), temp.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + target + ": ", 0), 0u) << status.message();
  EXPECT_EQ(pauses.pauses(), testing_support::kWholeHoldBudget);
  held.close();
  EXPECT_EQ(ReadWholeFile(target), "viejo");
  EXPECT_EQ(ReadWholeFile(temp.Join("leame.txt")), "leame viejo");
  EXPECT_FALSE(Exists(temp.Join("app")));
  EXPECT_FALSE(Exists(target + ".nuevo"));
}

// A scanner's brief hold on the old file (open, no delete sharing) only
// delays its replacement; here it lasts 300 ms, waited out in real time.
TEST(ExtractTest, ABriefHoldOnTheOldFileIsWaitedOut) {
  TempDir temp;
  std::string target = temp.Join("Molvera.exe");
  ASSERT_TRUE(WriteWholeFile(target, "viejo"));
  std::vector<uint8_t> bytes = Archive({{"Molvera.exe", "nuevo"}});
  auto held = std::make_unique<std::ifstream>(testing_support::NativePath(target), std::ios::binary);
  ASSERT_TRUE(*held);
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  Status status = extract(Span(bytes), temp.path());
  release.join();
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(target), "nuevo");
  EXPECT_FALSE(Exists(target + ".nuevo"));
}
#endif

// Archives of the real writers unpack to the tree Python's zipfile lists.
TEST(ExtractTest, WriterArchivesUnpackToTheirListing) {
  if (testing_support::ZipFixturesDir().empty()) GTEST_SKIP() << "MOLVERA_ZIP_FIXTURES unset";
  for (const char* name : {"infozip.zip", "bsdtar.zip", "py_descriptor.zip", "py_zip64_records.zip", "7z.zip"}) {
    SCOPED_TRACE(name);
    std::optional<std::vector<uint8_t>> bytes = testing_support::ReadFixture(name);
    ASSERT_TRUE(bytes) << name << " is missing from " << testing_support::ZipFixturesDir();
    TempDir temp;
    ASSERT_TRUE(extract(Span(*bytes), temp.path()).ok());
    for (const testing_support::ManifestEntry& entry : testing_support::ReadManifest(name)) {
      std::string path = temp.Join(entry.name);
      if (entry.is_directory) {
        EXPECT_TRUE(IsDirectory(path)) << entry.name;
      } else {
        std::string data = ReadWholeFile(path);
        EXPECT_EQ(data.size(), entry.size) << entry.name;
        EXPECT_EQ(testing_support::Crc32(data), entry.crc32) << entry.name;
      }
    }
    for (const std::string& found : ListTree(temp.path())) {
      EXPECT_EQ(found.find(".nuevo"), std::string::npos) << found;
    }
  }
}

}  // namespace
}  // namespace molvera

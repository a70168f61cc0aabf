// Nothing is written through a link below the install folder, nor through the
// install folder itself, nor through a temporary's name. The trees are made by
// tests/support/make_install_links.sh with real symbolic links in the Wine prefix's drive;
// the reparse tags Wine never shows come through SetReparseTagReaderForTesting.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/folder_files.h"
#include "common/file_system_windows.h"
#include "common/log.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::Exists;
using testing_support::ListTree;
using testing_support::ReadWholeFile;

const std::string kRoot = "C:\\molvera-links";

Status Extract(const std::string& dest, const std::vector<std::pair<std::string, std::string>>& entries) {
  testing_support::ZipWriter writer;
  for (const auto& [name, data] : entries) writer.Add(name, data);
  std::vector<uint8_t> bytes = writer.Finish();
  return extract({bytes.data(), bytes.size()}, dest);
}

// The folder a link leads to holds what it held, and nothing more.
void ExpectOutsideUntouched(const std::string& outside = kRoot + "\\afuera") {
  EXPECT_EQ(ListTree(outside), std::vector<std::string>{"testigo.txt"});
  EXPECT_EQ(ReadWholeFile(outside + "\\testigo.txt"), "afuera");
}

TEST(InstallLinksTest, AFolderBelowTheInstallFolderThatIsALinkStopsTheCopy) {
  const std::string dest = kRoot + "\\debajo\\KALDEN\\Molvera";
  Status status = Extract(dest, {{"Molvera.exe", "programa"}, {"node/node.exe", "runtime"}, {"ultimo.txt", "3"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  ExpectOutsideUntouched();
  EXPECT_FALSE(Exists(dest + "\\Molvera.exe"));  // nothing is replaced, the entries before it included
  EXPECT_FALSE(Exists(dest + "\\Molvera.exe.nuevo"));
  EXPECT_FALSE(Exists(dest + "\\ultimo.txt"));
}

TEST(InstallLinksTest, AnInstallFolderThatIsALinkStopsTheCopyBeforeAnyFile) {
  const std::string dest = kRoot + "\\raiz\\KALDEN\\Molvera";
  Status status = Extract(dest, {{"Molvera.exe", "programa"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + ": es un enlace a otra carpeta");
  ExpectOutsideUntouched();
}

// A directory entry that would enter the link is refused the same way.
TEST(InstallLinksTest, ADirectoryEntryOverALinkIsRefused) {
  const std::string dest = kRoot + "\\debajo\\KALDEN\\Molvera";
  Status status = Extract(dest, {{"node/", ""}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  ExpectOutsideUntouched();
}

TEST(InstallLinksTest, AnInstallFolderWhoseParentIsALinkStopsTheCopyBeforeAnyFile) {
  const std::string dest = kRoot + "\\padre\\KALDEN\\Molvera";
  Status status = Extract(dest, {{"Molvera.exe", "programa"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(),
            "no se puede instalar a través de " + kRoot + "\\padre\\KALDEN: es un enlace a otra carpeta");
  ExpectOutsideUntouched();
}

// Once the install folder is held, a new file that the system places
// elsewhere (a folder on its way that leads out) is removed and refused.
TEST(InstallLinksTest, ANewFileThatLandsOutsideTheHeldInstallFolderIsRemovedAndRefused) {
  const std::string dest = kRoot + "\\debajo\\KALDEN\\Molvera";
  Result<fs::HeldFolder> held = fs::HoldFolder(dest, nullptr);
  ASSERT_TRUE(held) << held.error().message;
  Result<fs::File> inside = fs::CreateNewInside(dest + "\\dentro.txt.nuevo", *held);
  ASSERT_TRUE(inside) << inside.error().message;
  ASSERT_TRUE(inside->Close().ok());
  EXPECT_TRUE(DeleteFileW(L"C:\\molvera-links\\debajo\\KALDEN\\Molvera\\dentro.txt.nuevo"));
  Result<fs::File> outside = fs::CreateNewInside(dest + "\\node\\node.exe.nuevo", *held);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  ExpectOutsideUntouched();
}

// A folder the copy entered is held until the copy ends: renaming it away
// (to put a link in its place) is refused while the copy writes into it.
class SwappingOps : public FileOps {
 public:
  explicit SwappingOps(std::string folder) : folder_(std::move(folder)) {}
  Result<fs::File> CreateNew(const std::string& path) override {
    if (!tried_ && path.rfind(folder_ + "\\", 0) == 0) {
      tried_ = true;
      const std::wstring from = Widen(folder_), to = Widen(folder_ + "-fuera");
      move_error_ = MoveFileExW(from.c_str(), to.c_str(), 0) ? ERROR_SUCCESS : GetLastError();
      if (move_error_ == ERROR_SUCCESS) MoveFileExW(to.c_str(), from.c_str(), 0);  // put back
    }
    return FileOps::CreateNew(path);
  }
  bool tried() const { return tried_; }
  DWORD move_error() const { return move_error_; }

 private:
  std::string folder_;
  bool tried_ = false;
  DWORD move_error_ = ERROR_SUCCESS;
};

TEST(InstallLinksTest, AFolderEnteredCannotBeRenamedAwayWhileTheCopyWritesIntoIt) {
  const std::string dest = kRoot + "\\cambio\\KALDEN\\Molvera";
  for (const std::string& folder : {dest + "\\sub", dest, kRoot + "\\cambio\\KALDEN"}) {
    SwappingOps ops(folder);
    testing_support::ZipWriter writer;
    writer.Add("sub/a.txt", "a");
    writer.Add("b.txt", "b");
    std::vector<uint8_t> bytes = writer.Finish();
    // The first file made below the folder is the moment of the swap.
    Status status = extract({bytes.data(), bytes.size()}, dest, ops);
    ASSERT_TRUE(ops.tried()) << folder;
    EXPECT_TRUE(ops.move_error() == ERROR_SHARING_VIOLATION || ops.move_error() == ERROR_ACCESS_DENIED)
        << folder << ": the rename gave " << ops.move_error();
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(Exists(folder + "-fuera")) << folder;
  }
  // Held no longer once the copy is over.
  const std::wstring sub = Widen(dest + "\\sub"), away = Widen(dest + "\\sub-fuera");
  ASSERT_TRUE(MoveFileExW(sub.c_str(), away.c_str(), 0)) << GetLastError();
  EXPECT_TRUE(MoveFileExW(away.c_str(), sub.c_str(), 0)) << GetLastError();
}

// The log is appended to its own file only: a log that is a link, or a hard
// link, to a file elsewhere gets no line (and the installer goes on).
TEST(InstallLinksTest, TheLogIsNeverAppendedThroughALink) {
  {
    const testing_support::ScopedEnv data("KALDEN_DATA_DIR", kRoot + "\\datos");
    Logf("instalador.log", "Archivos copiados a %s", "C:\\x");
  }
  EXPECT_EQ(ReadWholeFile(kRoot + "\\afuera.txt"), "afuera");

  const testing_support::TempDir temp;
  ASSERT_TRUE(testing_support::WriteWholeFile(temp.Join("ajeno.txt"), "ajeno"));
  ASSERT_TRUE(CreateDirectoryW(Widen(temp.Join("logs")).c_str(), nullptr));
  ASSERT_TRUE(CreateHardLinkW(Widen(temp.Join("logs\\instalador.log")).c_str(), Widen(temp.Join("ajeno.txt")).c_str(),
                              nullptr))
      << GetLastError();
  {
    const testing_support::ScopedEnv data("KALDEN_DATA_DIR", temp.path());
    Logf("instalador.log", "Archivos copiados a %s", "C:\\x");
  }
  EXPECT_EQ(ReadWholeFile(temp.Join("ajeno.txt")), "ajeno");
  Result<fs::File> own = fs::OpenAppend(temp.Join("logs\\propio.log"));
  EXPECT_TRUE(own) << own.error().message;
}

// Temporaries left as links, one to a file outside and one to a folder: what
// they point to is never written nor removed. Windows removes such a link
// itself (the name, opened as a reparse point); Wine would remove what it
// points to, so there the copy stops at it, naming it, the old file whole.
struct PlantedCase {
  const char* tree;
  std::vector<std::pair<std::string, std::string>> entries;
  const char* link;  // below the install folder
  const char* leads_to;
};

class PlantedTemporaryTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedTemporaryTest, IsNeverWrittenThroughNorWhatItPointsToRemoved) {
  const std::string dest = kRoot + "\\" + GetParam().tree + "\\KALDEN\\Molvera";
  Status status = Extract(dest, GetParam().entries);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\" + GetParam().link + ": es un enlace a " +
                                  GetParam().leads_to);
  EXPECT_EQ(ReadWholeFile(kRoot + "\\afuera.txt"), "afuera");
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadWholeFile(dest + "\\Molvera.exe"), "viejo");
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedTemporaryTest,
                         ::testing::Values(PlantedCase{"temporal", {{"Molvera.exe", "nuevo"}}, "Molvera.exe.nuevo",
                                                       "otro archivo"},
                                           PlantedCase{"temporal-carpeta",
                                                       {{"icono/molvera.ico", "icono"}, {"Molvera.exe", "nuevo"}},
                                                       "icono\\molvera.ico.nuevo", "otra carpeta"}));

// A link above the install folder (a profile redirected elsewhere) is not
// the copy's business.
TEST(InstallLinksTest, ALinkAboveTheInstallFolderIsLeftAsItIs) {
  const std::string dest = kRoot + "\\arriba\\KALDEN\\Molvera";
  Status status = Extract(dest, {{"Molvera.exe", "programa"}});
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(kRoot + "\\arriba-real\\KALDEN\\Molvera\\Molvera.exe"), "programa");
}

// The tag decides: a name surrogate or no tag at all is a link; any other
// reparse point (here Wine's symbolic link given another tag) is a folder.
struct TagCase {
  const char* name;
  std::optional<DWORD> tag;
  bool refused;
};

std::optional<DWORD> given_tag;
std::optional<DWORD> GivenTag(const std::wstring&) { return given_tag; }

class ReparseTagTest : public ::testing::TestWithParam<TagCase> {
 protected:
  void SetUp() override { fs::SetReparseTagReaderForTesting(&GivenTag); }
  void TearDown() override { fs::SetReparseTagReaderForTesting(nullptr); }
};

TEST_P(ReparseTagTest, OnlyNameSurrogatesAndUnknownTagsAreLinks) {
  given_tag = GetParam().tag;
  const std::string dest = kRoot + "\\etiqueta\\KALDEN\\Molvera";
  const std::string refusal = "no se puede instalar a través de " + dest + "\\nube: es un enlace a otra carpeta";
  Status entered = fs::EnterFolder(dest + "\\nube").status();
  EXPECT_EQ(entered.ok(), !GetParam().refused) << entered.message();
  if (GetParam().refused) {
    EXPECT_EQ(entered.message(), refusal);
  }
  // The copy then holds the folder and looks where it truly leads, which
  // Wine's symbolic link standing in for a placeholder never passes (a real
  // placeholder leads to itself): refused either way, nothing written.
  Status status = Extract(dest, {{std::string("nube/") + GetParam().name + ".txt", "dato"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), refusal);
  EXPECT_TRUE(ListTree(kRoot + "\\afuera-nube").empty());
  EXPECT_EQ(fs::LeadsElsewhere(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, GetParam().tag),
            GetParam().refused);
  EXPECT_FALSE(fs::LeadsElsewhere(FILE_ATTRIBUTE_DIRECTORY, GetParam().tag));
}

INSTANTIATE_TEST_SUITE_P(Table, ReparseTagTest,
                         ::testing::Values(TagCase{"junction", IO_REPARSE_TAG_MOUNT_POINT, true},
                                           TagCase{"symlink", IO_REPARSE_TAG_SYMLINK, true},
                                           TagCase{"none", std::nullopt, true},
                                           TagCase{"cloud", 0x9000001Au, false},  // IO_REPARSE_TAG_CLOUD_1
                                           TagCase{"dedup", 0x80000013u, false},  // IO_REPARSE_TAG_DEDUP
                                           TagCase{"onedrive", 0x80000021u, false}));  // IO_REPARSE_TAG_ONEDRIVE

// A planted link is told from a file, in the listing or (under Wine, which
// lists a Unix link as what it leads to) by its name, so that what a killed
// run left is never removed through one.
TEST(InstallLinksWindowsTest, AListingNamesALinkALink) {
  Result<std::vector<fs::ListedName>> listed = fs::ListFolder(kRoot + "\\temporal\\KALDEN\\Molvera");
  ASSERT_TRUE(listed) << listed.error().message;
  bool found = false;
  for (const fs::ListedName& name : *listed) {
    if (name.name != "Molvera.exe.nuevo") continue;
    found = true;
    EXPECT_TRUE(name.is_link || fs::NamesALink(kRoot + "\\temporal\\KALDEN\\Molvera\\" + name.name));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace molvera

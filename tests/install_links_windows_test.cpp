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
#include "common/file_system_windows.h"
#include "installer/copy/extract.h"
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
  Status status = Extract(dest, {{std::string("nube/") + GetParam().name + ".txt", "dato"}});
  if (GetParam().refused) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\nube: es un enlace a otra carpeta");
    EXPECT_TRUE(ListTree(kRoot + "\\afuera-nube").empty());
  } else {
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(ReadWholeFile(kRoot + "\\afuera-nube\\" + GetParam().name + ".txt"), "dato");
  }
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

}  // namespace
}  // namespace molvera

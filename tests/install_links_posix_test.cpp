// The native build's file layer keeps the same promise as the Windows one:
// nothing is written through a symbolic link below the install folder nor
// through a temporary's name (here a planted link is removed itself).
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_system.h"
#include "installer/copy/extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::ListTree;
using testing_support::NativePath;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

Status Extract(const std::string& dest, const std::vector<std::pair<std::string, std::string>>& entries) {
  testing_support::ZipWriter writer;
  for (const auto& [name, data] : entries) writer.Add(name, data);
  std::vector<uint8_t> bytes = writer.Finish();
  return extract({bytes.data(), bytes.size()}, dest);
}

// A link to a folder outside, or to one that does not exist (a link left
// dangling is a link all the same: never followed to make the folder).
TEST(InstallLinksPosixTest, AFolderThatIsALinkStopsTheCopy) {
  for (const char* leads_to : {"afuera", "falta"}) {
    SCOPED_TRACE(leads_to);
    TempDir temp;
    ASSERT_TRUE(WriteWholeFile(temp.Join("afuera/testigo.txt"), "afuera"));
    const std::string dest = temp.Join("Molvera");
    ASSERT_TRUE(WriteWholeFile(dest + "\\x.txt", "x"));
    ASSERT_EQ(symlink(NativePath(temp.Join(leads_to)).c_str(), NativePath(dest + "\\node").c_str()), 0);
    Status status = Extract(dest, {{"node/node.exe", "runtime"}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
    EXPECT_EQ(ListTree(temp.Join("afuera")), std::vector<std::string>{"testigo.txt"});
    EXPECT_FALSE(testing_support::Exists(temp.Join("falta")));
    struct stat link;
    ASSERT_EQ(lstat(NativePath(dest + "\\node").c_str(), &link), 0) << "the link is gone";
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // Entered alone, the folder layer refuses it with the same words.
    Result<fs::Folder> entered = fs::EnterFolder(dest + "\\node");
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.error().message, "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  }
}

TEST(InstallLinksPosixTest, ATemporaryPlantedAsALinkIsRemovedItself) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("afuera.txt"), "afuera"));
  const std::string dest = temp.Join("Molvera");
  ASSERT_TRUE(WriteWholeFile(dest + "\\Molvera.exe", "viejo"));
  ASSERT_EQ(symlink(NativePath(temp.Join("afuera.txt")).c_str(), NativePath(dest + "\\Molvera.exe.nuevo").c_str()), 0);
  Status status = Extract(dest, {{"Molvera.exe", "nuevo"}});
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(dest + "\\Molvera.exe"), "nuevo");
  EXPECT_EQ(ReadWholeFile(temp.Join("afuera.txt")), "afuera");
  EXPECT_EQ(ListTree(dest), std::vector<std::string>{"Molvera.exe"});
}

// POSIX cannot refuse a rename of a held folder: a folder swapped for a link
// after it was held is caught when the next file made in it lies elsewhere.
TEST(InstallLinksPosixTest, AFolderSwappedForALinkAfterItWasHeldRefusesTheNextFile) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("afuera/testigo.txt"), "afuera"));
  const std::string dest = temp.Join("KALDEN\\Molvera");
  ASSERT_TRUE(WriteWholeFile(dest + "\\node\\viejo.txt", "viejo"));
  Result<fs::HeldFolder> held = fs::HoldFolder(dest, nullptr);
  ASSERT_TRUE(held) << held.error().message;
  Result<fs::HeldFolder> node = fs::HoldFolder(dest + "\\node", &*held);
  ASSERT_TRUE(node) << node.error().message;
  ASSERT_EQ(rename(NativePath(dest + "\\node").c_str(), NativePath(dest + "\\node-fuera").c_str()), 0);
  ASSERT_EQ(symlink(NativePath(temp.Join("afuera")).c_str(), NativePath(dest + "\\node").c_str()), 0);
  Result<fs::File> created = fs::CreateNewInside(dest + "\\node\\node.exe.nuevo", *held);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  EXPECT_EQ(ListTree(temp.Join("afuera")), std::vector<std::string>{"testigo.txt"});
  // Held again, the link is refused itself.
  Result<fs::HeldFolder> again = fs::HoldFolder(dest + "\\node", &*held);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
}

// The copy itself: node swapped for a link to a folder outside right after
// the copy held it. The next file made in it is refused, nothing is
// written outside, and the old tree stands.
TEST(InstallLinksPosixTest, AFolderSwappedForALinkRightAfterTheCopyHeldItStopsTheCopy) {
  class SwappingOps : public FileOps {
   public:
    explicit SwappingOps(std::string outside) : outside_(std::move(outside)) {}
    Result<fs::HeldFolder> HoldFolder(const std::string& path, const fs::HeldFolder* parent) override {
      Result<fs::HeldFolder> held = FileOps::HoldFolder(path, parent);
      if (held && path.ends_with("\\node")) {
        swapped = rename(NativePath(path).c_str(), NativePath(path + "-fuera").c_str()) == 0 &&
                  symlink(NativePath(outside_).c_str(), NativePath(path).c_str()) == 0;
      }
      return held;
    }
    bool swapped = false;

   private:
    std::string outside_;
  };
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("afuera/testigo.txt"), "afuera"));
  const std::string dest = temp.Join("KALDEN\\Molvera");
  ASSERT_TRUE(WriteWholeFile(dest + "\\Molvera.exe", "viejo"));
  ASSERT_TRUE(WriteWholeFile(dest + "\\node\\node.exe", "runtime viejo"));
  SwappingOps ops(temp.Join("afuera"));
  testing_support::ZipWriter writer;
  writer.Add("Molvera.exe", "nuevo").Add("node/node.exe", "runtime nuevo");
  std::vector<uint8_t> bytes = writer.Finish();
  Status status = extract({bytes.data(), bytes.size()}, dest, ops);
  ASSERT_TRUE(ops.swapped);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  EXPECT_EQ(ListTree(temp.Join("afuera")), std::vector<std::string>{"testigo.txt"});
  EXPECT_EQ(ReadWholeFile(dest + "\\Molvera.exe"), "viejo");
  EXPECT_EQ(ReadWholeFile(dest + "\\node-fuera\\node.exe"), "runtime viejo");
  EXPECT_FALSE(testing_support::Exists(dest + "\\Molvera.exe.nuevo"));
}

TEST(InstallLinksPosixTest, TheLogIsNeverAppendedThroughALink) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("afuera.txt"), "afuera"));
  ASSERT_TRUE(WriteWholeFile(temp.Join("logs\\otro.txt"), "otro"));
  ASSERT_EQ(symlink(NativePath(temp.Join("afuera.txt")).c_str(), NativePath(temp.Join("logs\\enlace.log")).c_str()), 0);
  ASSERT_EQ(link(NativePath(temp.Join("afuera.txt")).c_str(), NativePath(temp.Join("logs\\duro.log")).c_str()), 0);
  for (const char* name : {"logs\\enlace.log", "logs\\duro.log"}) {
    Result<fs::File> opened = fs::OpenAppend(temp.Join(name));
    EXPECT_FALSE(opened) << name;
  }
  EXPECT_EQ(ReadWholeFile(temp.Join("afuera.txt")), "afuera");
  Result<fs::File> own = fs::OpenAppend(temp.Join("logs\\propio.log"));
  EXPECT_TRUE(own) << own.error().message;
}

}  // namespace
}  // namespace molvera

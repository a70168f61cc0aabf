// The native build's file layer keeps the same promise as the Windows one:
// nothing is written through a symbolic link below the install folder nor
// through a temporary's name (here a planted link is removed itself).
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(InstallLinksPosixTest, AFolderThatIsALinkStopsTheCopy) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("afuera/testigo.txt"), "afuera"));
  const std::string dest = temp.Join("Molvera");
  ASSERT_TRUE(WriteWholeFile(dest + "\\x.txt", "x"));
  ASSERT_EQ(symlink(NativePath(temp.Join("afuera")).c_str(), NativePath(dest + "\\node").c_str()), 0);
  Status status = Extract(dest, {{"node/node.exe", "runtime"}});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se puede instalar a través de " + dest + "\\node: es un enlace a otra carpeta");
  EXPECT_EQ(ListTree(temp.Join("afuera")), std::vector<std::string>{"testigo.txt"});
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

}  // namespace
}  // namespace molvera

// The room asked for before the copy writes anything: what it needs, how
// the sizes read in the box, and what the copy does when the disk is short.
#include "installer/copy/disk_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "installer/copy/extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::ListTree;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

struct MegabytesCase {
  uint64_t bytes;
  const char* up;
  const char* down;
};

class MegabytesTest : public ::testing::TestWithParam<MegabytesCase> {};

TEST_P(MegabytesTest, OneDecimalWithACommaNeverShowingTheNeedAsLess) {
  EXPECT_EQ(shownMegabytes(GetParam().bytes, Rounding::kUp), GetParam().up);
  EXPECT_EQ(shownMegabytes(GetParam().bytes, Rounding::kDown), GetParam().down);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MegabytesTest,
    ::testing::Values(MegabytesCase{0, "0,0 MB", "0,0 MB"},
                      MegabytesCase{1, "0,1 MB", "0,0 MB"},  // one byte still needs room
                      MegabytesCase{kMiB / 10, "0,1 MB", "0,0 MB"},
                      MegabytesCase{kMiB, "1,0 MB", "1,0 MB"},
                      MegabytesCase{kMiB + 1, "1,1 MB", "1,0 MB"},
                      MegabytesCase{43200000, "41,2 MB", "41,1 MB"},  // 41.199 MB
                      MegabytesCase{41 * kMiB + kMiB / 5 * 1, "41,2 MB", "41,1 MB"},
                      MegabytesCase{999 * kMiB + kMiB * 95 / 100, "1.000,0 MB", "999,9 MB"},
                      MegabytesCase{1234 * kMiB + kMiB / 2, "1.234,5 MB", "1.234,5 MB"},
                      MegabytesCase{250ull * 1024 * kMiB, "256.000,0 MB", "256.000,0 MB"},
                      MegabytesCase{kMost, "17.592.186.044.416,0 MB", "17.592.186.044.415,9 MB"}));

struct NeedCase {
  const char* label;
  std::vector<std::pair<std::string, size_t>> files;  // name and size; a name ending in '/' is a folder
  uint64_t cluster;
  uint64_t need;
};

class SpaceNeededTest : public ::testing::TestWithParam<NeedCase> {};

TEST_P(SpaceNeededTest, EachFileInWholeClustersPlusTheMargin) {
  testing_support::ZipWriter writer;
  for (const auto& [name, size] : GetParam().files) writer.Add(name, std::string(size, 'x'));
  std::vector<uint8_t> bytes = writer.Finish();
  Result<ZipArchive> archive = ZipArchive::Open({bytes.data(), bytes.size()});
  ASSERT_TRUE(archive);
  EXPECT_EQ(spaceNeeded(archive->entries(), GetParam().cluster), GetParam().need) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpaceNeededTest,
    ::testing::Values(
        NeedCase{"nothing", {}, 4096, kSpaceMargin},
        NeedCase{"an empty file takes no cluster", {{"a", 0}}, 4096, kSpaceMargin + kSpacePerEntry},
        NeedCase{"one byte takes a cluster", {{"a", 1}}, 4096, kSpaceMargin + kSpacePerEntry + 4096},
        NeedCase{"a cluster exactly", {{"a", 4096}}, 4096, kSpaceMargin + kSpacePerEntry + 4096},
        NeedCase{"one byte more", {{"a", 4097}}, 4096, kSpaceMargin + kSpacePerEntry + 8192},
        NeedCase{"each file rounded apart", {{"a", 10}, {"b", 10}, {"c/", 0}}, 4096,
                 kSpaceMargin + 3 * kSpacePerEntry + 2 * 4096},
        NeedCase{"a large cluster", {{"a", 70000}}, 65536, kSpaceMargin + kSpacePerEntry + 131072},
        NeedCase{"no cluster size told", {{"a", 10}}, 0, kSpaceMargin + kSpacePerEntry + 10},
        // The figure itself: 1 MiB, 1 KiB an entry, each file in whole 4 KiB clusters.
        NeedCase{"a small archive, its figure written out", {{"a", 10}, {"b", 5000}, {"c/", 0}, {"c/d", 4096}}, 4096,
                 1048576 + 4 * 1024 + (1 + 2 + 1) * 4096}));

// A directory that declares far more than the compressed data could give
// asks for what the data can give, no more.
TEST(SpaceNeededTest, ADeclaredSizeIsTakenNoFurtherThanTheDataCanGive) {
  testing_support::ZipWriter writer;
  writer.Add("a", "nuevo");
  std::vector<uint8_t> bytes = writer.Finish();
  const size_t central = writer.layout()[0].central_header;
  testing_support::PutU32(bytes, central + 24, 0xFFFFFFF0u);
  Result<ZipArchive> archive = ZipArchive::Open({bytes.data(), bytes.size()});
  ASSERT_TRUE(archive);
  const uint64_t compressed = archive->entries()[0].compressed_size;
  EXPECT_EQ(roomFor(archive->entries()[0]), compressed * 1032);
  EXPECT_EQ(spaceNeeded(archive->entries(), 1), kSpaceMargin + kSpacePerEntry + compressed * 1032);
}

// The volume as the seam reports it.
class SpaceOps : public FileOps {
 public:
  std::optional<fs::DiskSpace> space;  // nothing: the system does not tell
  std::vector<std::string> asked;
  Result<fs::DiskSpace> DiskSpaceAt(const std::string& path) override {
    asked.push_back(path);
    if (!space) return Error{"no se pudo saber el espacio libre"};
    return *space;
  }
};

// An update that would not fit fails before anything is written, with both
// sizes; one that fits, or a volume that tells nothing, goes on.
TEST(DiskSpaceTest, AShortDiskFailsTheCopyBeforeAnythingIsWritten) {
  TempDir temp;
  const std::string dest = temp.Join("KALDEN\\Molvera");
  ASSERT_TRUE(WriteWholeFile(dest + "\\Molvera.exe", "viejo"));
  testing_support::ZipWriter writer;
  writer.Add("Molvera.exe", std::string(3 * kMiB, 'n'));
  writer.Add("app/index.html", "indice");
  std::vector<uint8_t> bytes = writer.Finish();
  const std::span<const uint8_t> archive(bytes.data(), bytes.size());
  const uint64_t need = kSpaceMargin + 2 * kSpacePerEntry + 3 * kMiB + 4096;

  SpaceOps short_disk;
  short_disk.space = fs::DiskSpace{need - 1, 4096};
  Status status = extract(archive, dest, short_disk);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no hay espacio suficiente en el disco: hacen falta 4,1 MB y hay 4,0 MB libres");
  EXPECT_EQ(short_disk.asked, std::vector<std::string>{dest});
  EXPECT_EQ(ListTree(dest), std::vector<std::string>{"Molvera.exe"});
  EXPECT_EQ(ReadWholeFile(dest + "\\Molvera.exe"), "viejo");

  SpaceOps just_enough;
  just_enough.space = fs::DiskSpace{need, 4096};
  ASSERT_TRUE(extract(archive, dest, just_enough).ok());
  EXPECT_EQ(ReadWholeFile(dest + "\\Molvera.exe"), std::string(3 * kMiB, 'n'));

  SpaceOps untold;
  ASSERT_TRUE(extract(archive, dest, untold).ok());
}

// A first install asks about the volume through the nearest folder that
// exists; the system answers for a folder not made yet.
TEST(DiskSpaceTest, TheSystemAnswersForAFolderNotMadeYet) {
  TempDir temp;
  Result<fs::DiskSpace> space = fs::DiskSpaceAt(temp.Join("KALDEN\\Molvera"));
  ASSERT_TRUE(space) << space.error().message;
  EXPECT_GT(space->free_bytes, 0u);
  EXPECT_GT(space->cluster_bytes, 0u);
  EXPECT_EQ(space->cluster_bytes & (space->cluster_bytes - 1), 0u) << space->cluster_bytes;
}

}  // namespace
}  // namespace molvera

// The files of a held folder reached by name relative to its handle: links,
// renames and removals, read-only files among them, and a folder whose path
// leads elsewhere once it is held.
#include "common/folder_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/path.h"
#include "tests/support/temp_dir.h"

namespace molvera::fs {
namespace {

using testing_support::Exists;
using testing_support::NativePath;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

namespace stdfs = std::filesystem;

bool IsReadOnly(const std::string& path) {
  return (stdfs::status(NativePath(path)).permissions() & stdfs::perms::owner_write) == stdfs::perms::none;
}

void SetReadOnly(const std::string& path, bool read_only) {
  stdfs::permissions(NativePath(path), stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                     read_only ? stdfs::perm_options::remove : stdfs::perm_options::add);
}

class FolderFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.Join("Molvera");
    ASSERT_TRUE(WriteWholeFile(Path("a.txt"), "viejo"));
    ASSERT_TRUE(WriteWholeFile(Path("a.txt.nuevo"), "nuevo"));
    Result<HeldFolder> held = HoldFolder(folder_, nullptr);
    ASSERT_TRUE(held) << held.error().message;
    held_ = std::move(*held);
  }
  void TearDown() override {
    for (const char* name : {"a.txt", "a.txt.viejo"}) {
      if (Exists(Path(name))) SetReadOnly(Path(name), false);
    }
  }
  std::string Path(const std::string& name) const { return JoinPath({folder_, name}); }
  Status MoveTemporary() {
    Result<FolderFile> opened = files_.Open(held_, "a.txt.nuevo", Path("a.txt.nuevo"));
    if (!opened) return opened.error();
    EXPECT_TRUE(opened->is_open());
    return files_.Move(*opened, held_, "a.txt", Path("a.txt"));
  }

  TempDir temp_;
  std::string folder_;
  HeldFolder held_;
  FolderFiles files_;
};

// The old file under a second name, the new one over the first, the backup
// gone: what the copy does to every file it replaces.
TEST_F(FolderFilesTest, ALinkKeepsTheOldFileThroughTheReplacement) {
  Result<FolderFiles::LinkOutcome> linked = files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo"));
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(linked->linked, FolderFiles::Linked::kLinked);
  EXPECT_EQ(ReadWholeFile(Path("a.txt.viejo")), "viejo");
  ASSERT_TRUE(MoveTemporary().ok());
  EXPECT_EQ(ReadWholeFile(Path("a.txt")), "nuevo");
  EXPECT_EQ(ReadWholeFile(Path("a.txt.viejo")), "viejo");
  EXPECT_FALSE(Exists(Path("a.txt.nuevo")));
  ASSERT_TRUE(files_.Remove(held_, "a.txt.viejo", "a.txt", Path("a.txt.viejo")).ok());
  EXPECT_FALSE(Exists(Path("a.txt.viejo")));
  EXPECT_EQ(ReadWholeFile(Path("a.txt")), "nuevo");
}

// Putting back: the backup renamed over the new file.
TEST_F(FolderFilesTest, TheBackupPutBackOverTheNewFile) {
  ASSERT_TRUE(files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo")));
  ASSERT_TRUE(MoveTemporary().ok());
  {
    Result<FolderFile> backup = files_.Open(held_, "a.txt.viejo", Path("a.txt.viejo"));
    ASSERT_TRUE(backup && backup->is_open());
    ASSERT_TRUE(files_.Move(*backup, held_, "a.txt", Path("a.txt")).ok());
  }  // closed: it holds the file with DELETE access
  EXPECT_EQ(ReadWholeFile(Path("a.txt")), "viejo");
  EXPECT_FALSE(Exists(Path("a.txt.viejo")));
}

TEST_F(FolderFilesTest, MissingNamesAndTakenNames) {
  Result<FolderFiles::LinkOutcome> none = files_.Link(held_, "b.txt", "b.txt.viejo", Path("b.txt"), Path("b.txt.viejo"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->linked, FolderFiles::Linked::kNoFile);
  Result<FolderFile> missing = files_.Open(held_, "b.txt.nuevo", Path("b.txt.nuevo"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->is_open());
  EXPECT_TRUE(files_.Remove(held_, "b.txt.viejo", "b.txt", Path("b.txt.viejo")).ok()) << "nothing to remove";
  // A link never replaces what has its name.
  ASSERT_TRUE(WriteWholeFile(Path("a.txt.viejo"), "de otro"));
  Result<FolderFiles::LinkOutcome> taken = files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message.rfind("no se pudo crear el archivo " + Path("a.txt.viejo") + ": ", 0), 0u)
      << taken.error().message;
  EXPECT_EQ(ReadWholeFile(Path("a.txt.viejo")), "de otro");
}

// A read-only old file: its backup shares the mark. Removed while it is
// still the old file's other name (a staging that failed), the old file
// keeps its mark; removed once the old file was replaced, it goes all the same.
TEST_F(FolderFilesTest, AReadOnlyBackupIsRemovedAndTheOldFileKeepsItsMark) {
  SetReadOnly(Path("a.txt"), true);
  Result<FolderFiles::LinkOutcome> linked = files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo"));
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_TRUE(IsReadOnly(Path("a.txt.viejo")));
  Status removed = files_.Remove(held_, "a.txt.viejo", "a.txt", Path("a.txt.viejo"));
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_FALSE(Exists(Path("a.txt.viejo")));
  EXPECT_TRUE(IsReadOnly(Path("a.txt")));
  EXPECT_EQ(ReadWholeFile(Path("a.txt")), "viejo");

  ASSERT_TRUE(files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo")));
  Status moved = MoveTemporary();
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(ReadWholeFile(Path("a.txt")), "nuevo");
  removed = files_.Remove(held_, "a.txt.viejo", "a.txt", Path("a.txt.viejo"));
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_FALSE(Exists(Path("a.txt.viejo")));
  // The attributes the link reported go back to a file put back.
  ASSERT_TRUE(files_.SetAttributes(held_, "a.txt", linked->attributes, Path("a.txt")).ok());
  EXPECT_TRUE(IsReadOnly(Path("a.txt")));
}

// Once held, the folder is reached through its handle: a folder of that
// path that leads elsewhere later is never written in.
TEST_F(FolderFilesTest, AFolderRedirectedAfterItWasHeldIsNotFollowed) {
  const std::string elsewhere = temp_.Join("otra");
  ASSERT_TRUE(WriteWholeFile(JoinPath({elsewhere, "a.txt"}), "ajeno"));
  std::error_code moved;
  stdfs::rename(NativePath(folder_), NativePath(temp_.Join("Molvera-movida")), moved);
  if (moved) {
    // Windows (and Wine) refuse to rename a folder held without delete sharing.
    EXPECT_TRUE(Exists(Path("a.txt")));
  } else {
    stdfs::create_directory_symlink(NativePath(elsewhere), NativePath(folder_));
  }
  ASSERT_TRUE(files_.Link(held_, "a.txt", "a.txt.viejo", Path("a.txt"), Path("a.txt.viejo")));
  ASSERT_TRUE(MoveTemporary().ok());
  const std::string real = moved ? folder_ : temp_.Join("Molvera-movida");
  EXPECT_EQ(ReadWholeFile(JoinPath({real, "a.txt"})), "nuevo");
  EXPECT_EQ(ReadWholeFile(JoinPath({real, "a.txt.viejo"})), "viejo");
  EXPECT_EQ(ReadWholeFile(JoinPath({elsewhere, "a.txt"})), "ajeno");
  EXPECT_FALSE(Exists(JoinPath({elsewhere, "a.txt.viejo"})));
  if (!moved) {
    stdfs::remove(NativePath(folder_));
    stdfs::rename(NativePath(real), NativePath(folder_));
  }
}

// One listing of a folder: files, real folders, and links to folders as files.
TEST_F(FolderFilesTest, AListingNamesEveryFileAndFolder) {
  ASSERT_TRUE(WriteWholeFile(Path("sub/x.js"), "x"));
  Result<std::vector<ListedName>> listed = ListFolder(folder_);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const ListedName& name : *listed) names.push_back(name.name + (name.is_folder ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a.txt.nuevo", "sub/"}));
  Result<std::vector<ListedName>> none = ListFolder(temp_.Join("no-existe"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace molvera::fs

#include "common/file_system_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "common/file_system.h"
#include "common/unique_handle_windows.h"
#include "tests/support/temp_dir.h"

namespace molvera::fs {
namespace {

using molvera::testing_support::Exists;
using molvera::testing_support::ReadWholeFile;
using molvera::testing_support::TempDir;
using molvera::testing_support::WriteWholeFile;

struct SystemPathCase {
  const char* path;
  const wchar_t* expected;
};

class SystemPathTest : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPathTest, LongFormForAbsolutePaths) { EXPECT_EQ(SystemPath(GetParam().path), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, SystemPathTest,
    ::testing::Values(SystemPathCase{"C:\\Users\\ana\\x.txt", L"\\\\?\\C:\\Users\\ana\\x.txt"},
                      SystemPathCase{"c:/Users/./ana/../Begoña/", L"\\\\?\\c:\\Users\\Begoña"},
                      SystemPathCase{"C:\\", L"\\\\?\\C:\\"},
                      SystemPathCase{"\\\\srv\\share\\KALDEN\\..\\Molvera", L"\\\\?\\UNC\\srv\\share\\Molvera"},
                      SystemPathCase{"//srv/share/a", L"\\\\?\\UNC\\srv\\share\\a"},
                      SystemPathCase{"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
                      SystemPathCase{"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
                      SystemPathCase{"\\\\\\x", L"\\\\\\x"},  // no server name: not UNC
                      SystemPathCase{".local\\share\\x", L".local\\share\\x"},
                      SystemPathCase{"C:relativo", L"C:relativo"}));

// Whether a failure may be another program's brief hold, by its code and by
// what is in the file's place.
enum class Place { kFile, kReadOnlyFile, kFolder, kNothing };

struct HoldCase {
  DWORD code;
  Place place;
  bool passing;
  bool read_only_refuses = true;
};

class PassingHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(PassingHoldTest, OnlySharingLockAndAccessToAPlainFileMayPass) {
  TempDir temp;
  const std::string path = temp.Join("Molvera.exe");
  switch (GetParam().place) {
    case Place::kFile:
      ASSERT_TRUE(WriteWholeFile(path, "x"));
      break;
    case Place::kReadOnlyFile:
      ASSERT_TRUE(WriteWholeFile(path, "x"));
      ASSERT_TRUE(SetFileAttributesW(SystemPath(path).c_str(), FILE_ATTRIBUTE_READONLY));
      break;
    case Place::kFolder:
      ASSERT_TRUE(WriteWholeFile(path + "\\dentro.txt", "x"));
      break;
    case Place::kNothing:
      break;
  }
  EXPECT_EQ(IsPassingHold(GetParam().code, SystemPath(path), GetParam().read_only_refuses), GetParam().passing);
  SetFileAttributesW(SystemPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(Table, PassingHoldTest,
                         ::testing::Values(HoldCase{ERROR_ACCESS_DENIED, Place::kFile, true},
                                           HoldCase{ERROR_ACCESS_DENIED, Place::kNothing, true},  // delete pending
                                           HoldCase{ERROR_ACCESS_DENIED, Place::kReadOnlyFile, false},
                                           // A replacement clears the mark: only a hold is left to explain it.
                                           HoldCase{ERROR_ACCESS_DENIED, Place::kReadOnlyFile, true, false},
                                           HoldCase{ERROR_ACCESS_DENIED, Place::kFolder, false},
                                           HoldCase{ERROR_ACCESS_DENIED, Place::kFolder, false, false},
                                           HoldCase{ERROR_SHARING_VIOLATION, Place::kFile, true},
                                           HoldCase{ERROR_SHARING_VIOLATION, Place::kReadOnlyFile, true},
                                           HoldCase{ERROR_LOCK_VIOLATION, Place::kFile, true},
                                           HoldCase{ERROR_FILE_NOT_FOUND, Place::kNothing, false},
                                           HoldCase{ERROR_PATH_NOT_FOUND, Place::kNothing, false},
                                           HoldCase{ERROR_DISK_FULL, Place::kFile, false},
                                           HoldCase{ERROR_WRITE_PROTECT, Place::kFile, false},
                                           HoldCase{ERROR_INVALID_PARAMETER, Place::kFile, false},
                                           HoldCase{ERROR_ALREADY_EXISTS, Place::kFile, false}));

// Opens path as another program would: with the given sharing, and for
// reading only.
UniqueKernelHandle HoldOpen(const std::string& path, DWORD share) {
  return UniqueKernelHandle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

void ExpectFailure(const Status& status, const std::string& start, bool transient) {
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind(start + ": ", 0), 0u) << status.message();
  EXPECT_GT(status.message().size(), start.size() + 2) << status.message();
  EXPECT_EQ(status.error().transient, transient) << status.message();
}

// What the real system answers while another program holds the file.
TEST(FileSystemHoldTest, AHeldFileFailsTransientlyAndWorksOnceReleased) {
  TempDir temp;
  const std::string target = temp.Join("Molvera.exe");
  const std::string temporary = target + ".nuevo";
  ASSERT_TRUE(WriteWholeFile(target, "viejo"));
  ASSERT_TRUE(WriteWholeFile(temporary, "anterior"));
  {
    UniqueKernelHandle held = HoldOpen(temporary, FILE_SHARE_READ);
    ASSERT_TRUE(held);
    Result<File> created = CreateTruncate(temporary);
    ExpectFailure(created.status(), "no se pudo crear el archivo " + temporary, true);
  }
  Result<File> created = CreateTruncate(temporary);
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_TRUE(created->Write("nuevo", 5).ok());
  ASSERT_TRUE(created->Flush().ok());
  ASSERT_TRUE(created->Close().ok());
  {
    // A running program's executable: open without delete sharing.
    UniqueKernelHandle held = HoldOpen(target, FILE_SHARE_READ);
    ASSERT_TRUE(held);
    ExpectFailure(RenameReplacing(temporary, target), "no se pudo reemplazar " + target, true);
    EXPECT_EQ(ReadWholeFile(target), "viejo");
    EXPECT_EQ(ReadWholeFile(temporary), "nuevo");
  }
  EXPECT_TRUE(RenameReplacing(temporary, target).ok());
  EXPECT_EQ(ReadWholeFile(target), "nuevo");
  EXPECT_FALSE(Exists(temporary));
}

TEST(FileSystemHoldTest, AFolderInThePlaceIsNoPassingHold) {
  TempDir temp;
  const std::string folder = temp.Join("carpeta");
  ASSERT_TRUE(WriteWholeFile(temp.Join("carpeta\\dentro.txt"), "x"));
  ExpectFailure(CreateTruncate(folder).status(), "no se pudo crear el archivo " + folder, false);
  ASSERT_TRUE(WriteWholeFile(temp.Join("a.nuevo"), "nuevo"));
  ExpectFailure(RenameReplacing(temp.Join("a.nuevo"), folder),
                "no se pudo reemplazar " + folder, false);
}

bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void MarkReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  ASSERT_TRUE(SetFileAttributesW(SystemPath(path).c_str(), attributes | FILE_ATTRIBUTE_READONLY)) << path;
}

// A file marked read-only by an earlier installation is replaced. Wine's
// MoveFileExW replaces such a file anyway, so the fallback is made to meet
// Windows' refusal of a file that still carries the mark when it moves.
class ReadOnlyTargetTest : public ::testing::Test {
 protected:
  void SetUp() override { RefuseReadOnlyTargetsForTesting(true); }
  void TearDown() override {
    RefuseReadOnlyTargetsForTesting(false);
    for (const std::string& path : {target_, temp_.Join("carpeta")}) {
      SetFileAttributesW(SystemPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  TempDir temp_;
  const std::string target_ = temp_.Join("Molvera.exe");
};

TEST_F(ReadOnlyTargetTest, AReadOnlyOldFileIsReplacedAndTheNewOneIsNotReadOnly) {
  ASSERT_TRUE(WriteWholeFile(target_, "viejo"));
  MarkReadOnly(target_);
  ASSERT_TRUE(WriteWholeFile(target_ + ".nuevo", "nuevo"));
  Status status = RenameReplacing(target_ + ".nuevo", target_);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(target_), "nuevo");
  EXPECT_FALSE(Exists(target_ + ".nuevo"));
  EXPECT_FALSE(ReadOnly(target_));
}

TEST_F(ReadOnlyTargetTest, AReadOnlyFileHeldOpenStillFailsTransientlyAndKeepsItsMark) {
  ASSERT_TRUE(WriteWholeFile(target_, "viejo"));
  MarkReadOnly(target_);
  ASSERT_TRUE(WriteWholeFile(target_ + ".nuevo", "nuevo"));
  {
    // A running program's executable: open without delete sharing.
    UniqueKernelHandle held = HoldOpen(target_, FILE_SHARE_READ);
    ASSERT_TRUE(held);
    ExpectFailure(RenameReplacing(target_ + ".nuevo", target_), "no se pudo reemplazar " + target_, true);
    EXPECT_EQ(ReadWholeFile(target_), "viejo");
    EXPECT_TRUE(ReadOnly(target_));
  }
  // Once the program is closed, the retry replaces it.
  Status status = RenameReplacing(target_ + ".nuevo", target_);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(target_), "nuevo");
}

TEST_F(ReadOnlyTargetTest, AReadOnlyFolderInThePlaceStillFailsAndKeepsItsMark) {
  const std::string folder = temp_.Join("carpeta");
  ASSERT_TRUE(WriteWholeFile(folder + "\\dentro.txt", "x"));
  MarkReadOnly(folder);
  // (Wine keeps no read-only mark on a folder: the attributes are what they are.)
  const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
  ASSERT_TRUE(WriteWholeFile(temp_.Join("a.nuevo"), "nuevo"));
  ExpectFailure(RenameReplacing(temp_.Join("a.nuevo"), folder),
                "no se pudo reemplazar " + folder, false);
  EXPECT_EQ(GetFileAttributesW(SystemPath(folder).c_str()), attributes);
  EXPECT_EQ(ReadWholeFile(folder + "\\dentro.txt"), "x");
}

TEST_F(ReadOnlyTargetTest, NothingInThePlaceIsAPlainMove) {
  ASSERT_TRUE(WriteWholeFile(target_ + ".nuevo", "nuevo"));
  Status status = RenameReplacing(target_ + ".nuevo", target_);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ReadWholeFile(target_), "nuevo");
}

}  // namespace
}  // namespace molvera::fs

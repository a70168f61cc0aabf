/*
 * Exercises the file layer's folder creation, file create, append, write and close, removal,
 * replacing rename and room reservation against a real temporary folder, checking results through
 * the test support helpers that read and list files directly. Failures are judged by their Status
 * text, which ExpectErrorText requires to start with the operation and the path as given, followed
 * by the system's own text on one line. WriteFileThroughLayer chains CreateTruncate, Write and
 * Close and returns the first failing status, so tests can write files through the layer itself.
 * Paths mix slash and backslash separators, and include embedded NUL characters and lengths past
 * MAX_PATH.
 */
#include "common/file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace molvera::fs {
namespace {

using molvera::testing_support::Exists;
using molvera::testing_support::IsDirectory;
using molvera::testing_support::ReadWholeFile;
using molvera::testing_support::TempDir;
using molvera::testing_support::WriteWholeFile;

// Error texts name the operation and the path and stay on one line.
void ExpectErrorText(const Status& status, const std::string& start) {
  // ASSERT returns from this helper on success, so the message checks below never run on an empty
  // text.
  ASSERT_FALSE(status.ok());
  // rfind from position 0 can only match at the start, so this is a prefix check: the message must
  // begin with the operation, the path and ": ".
  EXPECT_EQ(status.message().rfind(start + ": ", 0), 0u) << status.message();
  // At least one character must follow the ": " separator, so the system's description is really
  // appended.
  EXPECT_GT(status.message().size(), start.size() + 2) << "no system text: " << status.message();
  // Neither a carriage return nor a line feed may appear anywhere, keeping the message on a single
  // line.
  EXPECT_EQ(status.message().find_first_of("\r\n"), std::string::npos) << status.message();
}

Status WriteFileThroughLayer(const std::string& path, const std::string& content) {
  Result<File> file = CreateTruncate(path);
  if (!file) return file.error();
  // Close is only reached after a successful write, and its status becomes the helper's result.
  if (Status status = file->Write(content.data(), content.size()); !status.ok()) return status;
  return file->Close();
}

TEST(FileSystemTest, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempDir temp;
  std::string deep = temp.Join("a\\b\\c");
  EXPECT_TRUE(CreateDirectories(deep).ok());
  EXPECT_TRUE(IsDirectory(deep));
  // A second call on a folder that already exists must still succeed.
  EXPECT_TRUE(CreateDirectories(deep).ok());
  // Forward slashes and a trailing separator build the same nested folders that backslashes would.
  EXPECT_TRUE(CreateDirectories(temp.Join("a/mixed\\separators/")).ok());
  EXPECT_TRUE(IsDirectory(temp.Join("a\\mixed\\separators")));
}

TEST(FileSystemTest, FolderOverAFileFailsNamingThePath) {
  TempDir temp;
  ASSERT_TRUE(WriteWholeFile(temp.Join("file"), "x"));
  // "file" is a regular file, so no folder can be created beneath it.
  std::string below = temp.Join("file\\sub");
  Status status = CreateDirectories(below);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("no se pudo crear la carpeta"), std::string::npos) << status.message();
  EXPECT_EQ(status.message().find_first_of("\r\n"), std::string::npos);
  // A folder where a file already stands fails too, and this message must start with the exact
  // requested path.
  ExpectErrorText(CreateDirectories(temp.Join("file")), "no se pudo crear la carpeta " + temp.Join("file"));
}

TEST(FileSystemTest, CreateTruncateReplacesEarlierContent) {
  TempDir temp;
  std::string path = temp.Join("Molvera.exe.nuevo");
  ASSERT_TRUE(WriteFileThroughLayer(path, "una versión larga del contenido").ok());
  // The longer first content would leave trailing bytes if CreateTruncate did not truncate;
  // reading back exactly "corto" proves it does.
  ASSERT_TRUE(WriteFileThroughLayer(path, "corto").ok());
  EXPECT_EQ(ReadWholeFile(path), "corto");
}

TEST(FileSystemTest, CreateInAMissingFolderFailsNamingThePath) {
  TempDir temp;
  std::string path = temp.Join("no-existe\\x.txt");
  Result<File> file = CreateTruncate(path);
  ASSERT_FALSE(file);
  // Creating a file does not create its missing folder.
  ExpectErrorText(file.status(), "no se pudo crear el archivo " + path);
}

TEST(FileSystemTest, AppendKeepsWhatIsThereAndCreatesIfMissing) {
  TempDir temp;
  std::string path = temp.Join("logs\\instalador.log");
  ASSERT_TRUE(CreateDirectories(temp.Join("logs")).ok());
  // Two separate open, write and close cycles: the first creates the file, the second must add
  // after the existing bytes.
  for (const char* line : {"uno\r\n", "dos\r\n"}) {
    Result<File> file = OpenAppend(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->Write(line, std::char_traits<char>::length(line)).ok());
    ASSERT_TRUE(file->Close().ok());
    // Close after Close must also report success.
    EXPECT_TRUE(file->Close().ok()) << "a second close is a no-op";
  }
  EXPECT_EQ(ReadWholeFile(path), "uno\r\ndos\r\n");
  // Appending creates a missing file but not a missing folder.
  ExpectErrorText(OpenAppend(temp.Join("falta\\x.log")).status(),
                  "no se pudo abrir el archivo " + temp.Join("falta\\x.log"));
}

TEST(FileSystemTest, FileClosedByItsOwnerKeepsItsData) {
  TempDir temp;
  std::string path = temp.Join("x");
  {
    Result<File> file = CreateTruncate(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("abc", 3).ok());
  }
  EXPECT_EQ(ReadWholeFile(path), "abc");
  // A default-constructed File holds nothing open, so writing through it must fail.
  File closed;
  EXPECT_FALSE(closed.Write("x", 1).ok());
}

TEST(FileSystemTest, RemoveFileAndItsError) {
  TempDir temp;
  std::string path = temp.Join("x.txt");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  EXPECT_TRUE(RemoveFile(path).ok());
  EXPECT_FALSE(Exists(path));
  // The file is already gone, so removing it a second time must fail naming the path.
  ExpectErrorText(RemoveFile(path), "no se pudo borrar el archivo " + path);
}

TEST(FileSystemTest, RenameReplacesAnExistingFile) {
  TempDir temp;
  std::string from = temp.Join("Molvera.exe.nuevo");
  std::string to = temp.Join("Molvera.exe");
  ASSERT_TRUE(WriteWholeFile(from, "nuevo"));
  ASSERT_TRUE(WriteWholeFile(to, "viejo"));
  // The target already holds other content; afterwards it holds the source's bytes and the source
  // name is gone.
  EXPECT_TRUE(RenameReplacing(from, to).ok());
  EXPECT_EQ(ReadWholeFile(to), "nuevo");
  EXPECT_FALSE(Exists(from));
}

TEST(FileSystemTest, RenameOverAFolderFailsAndKeepsBoth) {
  TempDir temp;
  std::string from = temp.Join("a.nuevo");
  std::string to = temp.Join("a");
  ASSERT_TRUE(WriteWholeFile(from, "nuevo"));
  // Writing inside "a" turns the rename target into a non-empty folder.
  ASSERT_TRUE(WriteWholeFile(temp.Join("a\\dentro.txt"), "x"));
  Status status = RenameReplacing(from, to);
  ExpectErrorText(status, "no se pudo reemplazar " + to);
  EXPECT_EQ(ReadWholeFile(from), "nuevo");
  EXPECT_EQ(ReadWholeFile(temp.Join("a\\dentro.txt")), "x");
}

// Reserving room is a hint to the file system: the file still ends where its
// data ends, whether less, as much or nothing at all was written.
TEST(FileSystemTest, ReservedRoomNeverChangesTheFileSize) {
  TempDir temp;
  // Rooms of zero, exactly five bytes (the length of "nuevo") and 1 MiB, each tried with empty and
  // five-byte content.
  for (uint64_t room : {uint64_t{0}, uint64_t{5}, uint64_t{1} << 20}) {
    for (const std::string& content : {std::string(), std::string("nuevo")}) {
      std::string path = temp.Join("reservado.bin");
      Result<File> file = CreateTruncate(path);
      ASSERT_TRUE(file) << file.error().message;
      file->Reserve(room);
      ASSERT_TRUE(file->Write(content.data(), content.size()).ok());
      ASSERT_TRUE(file->Close().ok());
      EXPECT_EQ(ReadWholeFile(path), content) << "room " << room;
    }
  }
}

TEST(FileSystemTest, PathsWithANulCharacterAreRefused) {
  TempDir temp;
  // An embedded NUL would cut the name to "a" if passed on as a C string; every operation must
  // refuse it instead.
  std::string path = temp.Join("a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(CreateDirectories(path).ok());
  EXPECT_FALSE(CreateTruncate(path));
  EXPECT_FALSE(OpenAppend(path));
  EXPECT_FALSE(RemoveFile(path).ok());
  EXPECT_FALSE(RenameReplacing(path, temp.Join("c")).ok());
  // Nothing may have been created, not even an entry named "a".
  EXPECT_TRUE(testing_support::ListTree(temp.path()).empty());
}

// Paths beyond MAX_PATH (260) go through the long form on Windows.
TEST(FileSystemTest, PathsLongerThanMaxPathWork) {
  TempDir temp;
  std::string folder = temp.path();
  while (folder.size() < 400) folder += "\\carpeta-de-nombre-bastante-largo";
  ASSERT_TRUE(CreateDirectories(folder).ok());
  std::string file = folder + "\\Molvera.exe";
  ASSERT_TRUE(WriteFileThroughLayer(file + ".nuevo", "nuevo").ok());
  ASSERT_TRUE(WriteFileThroughLayer(file, "viejo").ok());
  ASSERT_TRUE(RenameReplacing(file + ".nuevo", file).ok());
  Result<File> log = OpenAppend(folder + "\\x.log");
  ASSERT_TRUE(log) << log.error().message;
  ASSERT_TRUE(log->Close().ok());
  ASSERT_TRUE(RemoveFile(folder + "\\x.log").ok());
  // An unclean spelling of the same long path reaches the same file.
  std::string unclean = folder + "\\.\\sub\\..\\Molvera.exe";
  ASSERT_TRUE(RenameReplacing(file, unclean + ".otro").ok());
  EXPECT_TRUE(Exists(file + ".otro"));
  // The file was renamed away, so removing it must fail.
  Status status = RemoveFile(file);
  ExpectErrorText(status, "no se pudo borrar el archivo " + file);
  // The message shows the path as the caller wrote it, with no "\\?\" prefix.
  EXPECT_EQ(status.message().find("\\\\?\\"), std::string::npos) << "the long form is ours, not the user's";
}

}  // namespace
}  // namespace molvera::fs

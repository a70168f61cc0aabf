// An earlier installation whose files were marked read-only (a copy from a
// CD, a sync tool, a user): a new installation replaces them. Wine's own
// replacement ignores the mark, so this run shows the whole installation
// going through; that Windows' refusal is met is the file layer's test
// (tests/file_system_windows_test.cpp), and the rename that ignores the mark
// is tried on real Windows (tests/real_windows/).
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/tree_check.h"

namespace molvera::e2e {
namespace {

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(ReadOnlyFiles, AReadOnlyOldLauncherAndIconAreReplaced) {
  Sandbox sandbox = NewSandbox();
  const RunOptions install{.answers = {Answer::kYes, Answer::kNo, Answer::kNo}};
  RunResult first = RunInstaller(sandbox, install);
  ASSERT_EQ(first.exit_code, 0u) << Problems(first);

  const std::string dest = sandbox.InstallDir();
  const std::vector<std::string> marked = {dest + "\\Molvera.exe", dest + "\\icono\\molvera.ico"};
  for (const std::string& path : marked) {
    ASSERT_TRUE(WriteWholeFile(path, "versión vieja"));
    ASSERT_TRUE(SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_READONLY)) << path;
    ASSERT_TRUE(ReadOnly(path));
  }

  RunResult run = RunInstaller(sandbox, install);
  for (const std::string& path : marked) {
    EXPECT_FALSE(ReadOnly(path)) << path << " is still the old, read-only file";
    SetFileAttributesW(Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << Describe(run.boxes.back());
  ExpectTreeIs(ListTree(dest), ReadArchiveListing().files);
}

}  // namespace
}  // namespace molvera::e2e

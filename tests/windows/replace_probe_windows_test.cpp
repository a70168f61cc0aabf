// The check before the copy against the real system: files held the ways
// programs hold them, and a running program's own image.
#include "common/replace_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/windows/running_copy.h"

namespace molvera::fs {
namespace {

namespace stdfs = std::filesystem;

class ReplaceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / stdfs::path(Widen("molvera sonda " + std::to_string(GetCurrentProcessId())));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    file_ = root_ / L"Molvera.exe";
    std::ofstream(file_) << "viejo";
  }
  void TearDown() override {
    SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  std::string File() const { return Narrow(file_.wstring()); }

  stdfs::path root_, file_;
};

struct HoldCase {
  const char* what;
  std::optional<DWORD> share;  // how another handle holds the file; nullopt: nobody
  bool read_only;
  bool refused;  // the probe refuses it, as a passing hold
};

class ReplaceProbeHoldTest : public ReplaceProbeTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(ReplaceProbeHoldTest, RefusesWhereTheReplacementWouldBeRefused) {
  if (GetParam().read_only) {
    ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  UniqueKernelHandle held;
  if (GetParam().share) {
    held.reset(CreateFileW(file_.c_str(), GENERIC_READ, *GetParam().share, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
  }
  Status status = ProbeReplaceable(File());
  if (!GetParam().refused) {
    EXPECT_TRUE(status.ok()) << status.message();
    return;
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "no se pudo reemplazar " + File() + ": " + SystemMessage(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(status.error().transient);
}

constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceProbeHoldTest,
    ::testing::Values(HoldCase{"nobody", std::nullopt, false, false},
                      // A scanner or indexer that shares everything: a POSIX rename replaces it.
                      HoldCase{"full sharing", kAll, false, false},
                      // A program with the file open as a running program holds its image.
                      HoldCase{"read sharing only", FILE_SHARE_READ, false, true},
                      HoldCase{"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, true},
                      // The replacement sets the mark aside, so the probe does not ask to write.
                      HoldCase{"read-only, nobody", std::nullopt, true, false},
                      HoldCase{"read-only, read sharing only", FILE_SHARE_READ, true, true}),
    [](const ::testing::TestParamInfo<HoldCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(ReplaceProbeTest, NothingThereIsNothingToReplace) {
  EXPECT_TRUE(ProbeReplaceable(Narrow((root_ / L"falta.exe").wstring())).ok());
  EXPECT_TRUE(ProbeReplaceable(Narrow((root_ / L"no existe\\node.exe").wstring())).ok());
}

// No file can take a folder's place: refused at once, not waited for.
TEST_F(ReplaceProbeTest, AFolderInThePlaceIsALastingRefusal) {
  const stdfs::path folder = root_ / L"node.exe";
  stdfs::create_directories(folder);
  Status status = ProbeReplaceable(Narrow(folder.wstring()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + Narrow(folder.wstring()) + ": ", 0), 0u)
      << status.message();
  EXPECT_FALSE(status.error().transient);
}

// The image of a running program: its replacement is refused until the
// program ends, and so is the probe.
TEST_F(ReplaceProbeTest, TheImageOfARunningProgramIsRefusedUntilItEnds) {
  const stdfs::path image = root_ / L"lanzador.exe";
  testing_support::RunningCopy running(image.wstring());
  ASSERT_TRUE(running.running());
  Status status = ProbeReplaceable(Narrow(image.wstring()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + Narrow(image.wstring()) + ": ", 0), 0u)
      << status.message();
  EXPECT_TRUE(status.error().transient);
  running.End();
  Status after = ProbeReplaceable(Narrow(image.wstring()));
  EXPECT_TRUE(after.ok()) << after.message();
}

}  // namespace
}  // namespace molvera::fs

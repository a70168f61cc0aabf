// The Restart Manager names the processes that hold a file; Wine has none,
// so only a real Windows machine shows that the calls are made right. There
// a holder it does not name is a failure, never a skip. Beside it, the check
// before the copy against a running program's image, as Windows refuses it,
// and against the copy's own rename, whose POSIX semantics Wine lacks.
#include "common/restart_manager_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_holders.h"
#include "common/file_system.h"
#include "common/replace_probe.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/real_windows/under_wine.h"

namespace molvera {
namespace {

using testing_support::UnderWine;

class RestartManagerOnRealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "Wine has no Restart Manager; the seam's tests run there";
    wchar_t temp[MAX_PATH], system[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    image_ = std::wstring(temp) + L"molvera-quien-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\cmd.exe").c_str(), image_.c_str(), FALSE));
  }
  void TearDown() override {
    if (process_) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), 5000);
    }
    if (!image_.empty()) DeleteFileW(image_.c_str());
  }

  // A copy of cmd.exe kept running a while: a program whose image is the file.
  void StartHolder() {
    std::wstring command = L"\"" + image_ + L"\" /c ping -n 30 127.0.0.1";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(image_.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
    id_ = started.dwProcessId;
    Sleep(500);
  }

  std::wstring image_;
  UniqueKernelHandle process_;
  DWORD id_ = 0;
};

// The Restart Manager names the running program whose image the file is,
// with the time it started (which tells it from a later process under the
// same id) and a name to show.
TEST_F(RestartManagerOnRealWindows, NamesTheProgramRunningFromAFile) {
  ASSERT_NO_FATAL_FAILURE(StartHolder());
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(process_.get(), &created, &exited, &kernel, &user));
  bool found = false;
  for (const RestartManagerHolder& holder : RestartManagerHolders({image_})) {
    if (holder.process.dwProcessId != id_) continue;
    found = true;
    EXPECT_EQ(holder.process.ProcessStartTime.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(holder.process.ProcessStartTime.dwHighDateTime, created.dwHighDateTime);
    EXPECT_FALSE(holder.app_name.empty());
  }
  EXPECT_TRUE(found) << "the Restart Manager did not name the program running from the file";

  // As the holder line shows it: the name Windows shows and the image file.
  const std::string leaf = Narrow(image_.substr(image_.find_last_of(L'\\') + 1));
  const std::vector<std::string> shown = ProgramsHolding({Narrow(image_)}, "C:\\no existe\\Molvera");
  // (A scanner looking at the fresh copy may be named beside it.)
  bool named = false;
  for (const std::string& program : shown) named = named || program.ends_with(" (" + leaf + ")");
  EXPECT_TRUE(named) << HolderLine(shown);
}

// The check before the copy refuses a running program's image on Windows
// itself: writing to it is a sharing violation there, not a denial the
// check would take for a read-only mark.
TEST_F(RestartManagerOnRealWindows, TheCheckBeforeTheCopyRefusesARunningImage) {
  ASSERT_NO_FATAL_FAILURE(StartHolder());
  Status status = fs::ProbeReplaceable(Narrow(image_));
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().transient) << status.message();
}


// The check before the copy and the copy's own rename, on a Windows whose
// renames have POSIX semantics: the check passes exactly the files the
// rename then replaces, and refuses the ones it cannot.
class ReplaceProbeOnRealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "Wine has no POSIX-semantics renames; the seam's tests run there";
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    old_ = std::wstring(temp) + L"molvera-sonda-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
    WriteFile(old_, "viejo");
    WriteFile(old_ + L".nuevo", "nuevo");
  }
  void TearDown() override {
    DeleteFileW((old_ + L".nuevo").c_str());
    DeleteFileW(old_.c_str());
  }
  static void WriteFile(const std::wstring& path, const std::string& text) {
    UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  }
  Status Probe() const { return fs::ProbeReplaceable(Narrow(old_)); }
  Status Rename() const { return fs::RenameReplacing(Narrow(old_ + L".nuevo"), Narrow(old_)); }

  std::wstring old_;
};

// A viewer that shares reading and deleting but not writing: Windows 10
// 1809 and later replace the file under it, and the check passes it; an
// older Windows (or a volume without POSIX renames) refuses both.
TEST_F(ReplaceProbeOnRealWindows, AHolderThatSharesDeletingIsJudgedAsTheRenameJudgesIt) {
  UniqueKernelHandle held(CreateFileW(old_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  Status probed = Probe();
  Status renamed = Rename();
  EXPECT_EQ(probed.ok(), renamed.ok()) << "check: " << (probed.ok() ? "free" : probed.message())
                                       << "; rename: " << (renamed.ok() ? "done" : renamed.message());
  std::printf("a holder sharing deleting: %s\n", renamed.ok() ? "replaced" : "refused");
}

// A data section mapped by another handle, with no handle of the file left.
TEST_F(ReplaceProbeOnRealWindows, AMappedFileIsRefusedAsTheRenameIsRefused) {
  const void* view = nullptr;
  {
    UniqueKernelHandle file(CreateFileW(old_.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    ASSERT_TRUE(file);
    UniqueKernelHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    ASSERT_TRUE(mapping);
    view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
  }
  Status probed = Probe();
  ASSERT_FALSE(probed.ok());
  EXPECT_TRUE(probed.error().transient) << probed.message();
  EXPECT_FALSE(Rename().ok()) << "the rename replaced a mapped file: the check refuses what could be replaced";
  UnmapViewOfFile(view);
  Status after = Probe();
  EXPECT_TRUE(after.ok()) << after.message();
}

}  // namespace
}  // namespace molvera

// Waiting for the processes that run from a folder, against real processes:
// copies of the test child started from folders of a scratch tree, each kept
// running until the test opens its gate (MOLVERA_CHILD_GATE).
#include "common/folder_processes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ChildPath() {
  std::string path = MOLVERA_TEST_CHILD;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class FolderProcessesTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fs::path(Widen("molvera espera Ñandú " + std::to_string(GetCurrentProcessId())));
    fs::remove_all(root_);
    fs::create_directories(root_);
    gate_ = root_ / L"abrir";
  }
  void TearDown() override {
    OpenGate();
    for (UniqueKernelHandle& child : children_) {
      if (WaitForSingleObject(child.get(), 5000) != WAIT_OBJECT_0) TerminateProcess(child.get(), 1);
    }
    children_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A copy of the test child at root/relative, started there; it runs until the gate opens.
  HANDLE Start(const std::wstring& relative) {
    const fs::path image = root_ / relative;
    fs::create_directories(image.parent_path());
    fs::copy_file(fs::path(Widen(ChildPath())), image, fs::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_GATE", gate_.wstring().c_str());
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", L"cwd");
    SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", (root_ / (relative + L".txt")).wstring().c_str());
    std::wstring command = L"\"" + image.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(image.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &started);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_GATE", nullptr);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", nullptr);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", nullptr);
    if (!ok) return nullptr;
    CloseHandle(started.hThread);
    children_.emplace_back(started.hProcess);
    return started.hProcess;
  }

  void OpenGate() { std::ofstream(gate_) << "ya"; }

  static bool Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

  std::string Folder(const std::wstring& relative) const { return Narrow((root_ / relative).wstring()); }

  fs::path root_;
  fs::path gate_;
  std::vector<UniqueKernelHandle> children_;
};

// The folder is named in another letter case than on disk, non-ASCII
// letters included: the system's comparison, not a byte comparison.
TEST_F(FolderProcessesTest, WaitsUntilTheProcessesInTheFoldersHaveEnded) {
  HANDLE node = Start(L"Molvera\\Node\\node.exe");
  HANDLE bridge = Start(L"Molvera\\puente\\lib\\servicio.exe");
  ASSERT_TRUE(node && bridge);
  Sleep(300);  // both have started
  ASSERT_TRUE(Running(node) && Running(bridge));
  // Opened a moment after the wait has begun.
  std::thread opener([this] {
    Sleep(1000);
    OpenGate();
  });
  // The scratch folder as another letter case spells it.
  const fs::path other_case = fs::temp_directory_path() /
                              fs::path(Widen("MOLVERA ESPERA ñANDÚ " + std::to_string(GetCurrentProcessId())));
  const Clock::time_point start = Clock::now();
  WaitForProcessesIn({Narrow((other_case / L"molvera\\NODE").wstring()),
                      Narrow((other_case / L"MOLVERA\\Puente").wstring())},
                     10000ms);
  const std::chrono::milliseconds took = Since(start);
  opener.join();
  EXPECT_FALSE(Running(node));
  EXPECT_FALSE(Running(bridge));
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 8000ms);
}

TEST_F(FolderProcessesTest, AProcessThatDoesNotEndCostsTheLimitAndIsLeftRunning) {
  HANDLE node = Start(L"Molvera\\node\\node.exe");
  ASSERT_TRUE(node);
  Sleep(300);
  const Clock::time_point start = Clock::now();
  WaitForProcessesIn({Folder(L"Molvera\\node")}, 1500ms);
  const std::chrono::milliseconds took = Since(start);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 5000ms);
  EXPECT_TRUE(Running(node));
}

// Only processes inside the folders count: not a folder whose name merely
// begins the same, nor the folder above.
TEST_F(FolderProcessesTest, ProcessesOutsideTheFoldersAreNotWaitedFor) {
  HANDLE beside = Start(L"Molvera\\node2\\node.exe");
  HANDLE above = Start(L"Molvera\\node.exe");
  ASSERT_TRUE(beside && above);
  Sleep(300);
  for (const std::vector<std::string>& folders :
       {std::vector<std::string>{Folder(L"Molvera\\node"), Folder(L"Molvera\\puente")},
        std::vector<std::string>{Folder(L"no existe")}, std::vector<std::string>{}}) {
    const Clock::time_point start = Clock::now();
    WaitForProcessesIn(folders, 3000ms);
    EXPECT_LT(Since(start), 1500ms) << (folders.empty() ? "" : folders[0]);
  }
  EXPECT_TRUE(Running(beside));
  EXPECT_TRUE(Running(above));
}

}  // namespace
}  // namespace molvera

// Waiting for the processes that run from a folder, against real processes:
// copies of the test child started from folders of a scratch tree, each kept
// running until the test opens its gate (MOLVERA_CHILD_GATE).
#include "common/folder_processes.h"
#include "common/folder_processes_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/real_windows/under_wine.h"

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

  // root/link made a link to root/target (which exists): a Unix symbolic
  // link under Wine (which resolves it in final paths as Windows resolves a
  // junction), a directory symbolic link on Windows (where the account may
  // make one). Removed again by Unlink.
  bool Link(const std::wstring& link, const std::wstring& target) {
    const fs::path at = root_ / link, to = root_ / target;
    if (!testing_support::UnderWine()) {
      return CreateSymbolicLinkW(at.c_str(), to.c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
    }
    const std::wstring unix_at = UnixName(at), unix_to = UnixName(to);
    if (unix_at.empty() || unix_to.empty()) return false;
    return OnHost(L"Z:\\bin\\ln", L"/bin/ln -s \"" + unix_to + L"\" \"" + unix_at + L"\"", at, true);
  }
  void Unlink(const std::wstring& link) {
    const fs::path at = root_ / link;
    if (!testing_support::UnderWine()) {
      RemoveDirectoryW(at.c_str());
      return;
    }
    if (const std::wstring unix_at = UnixName(at); !unix_at.empty()) {
      (void)OnHost(L"Z:\\bin\\rm", L"/bin/rm -f \"" + unix_at + L"\"", at, false);
    }
  }

  static std::wstring UnixName(const fs::path& path) {
    using Function = char*(CDECL*)(LPCWSTR);
    auto function = reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = function ? function(path.c_str()) : nullptr;
    if (!name) return L"";
    std::wstring wide = Widen(name);
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
  }

  // Runs a Unix program under Wine, which gives no handle to wait on: done
  // once path exists (or is gone).
  static bool OnHost(const wchar_t* program, std::wstring command, const fs::path& path, bool exists) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      return false;
    }
    if (started.hThread) CloseHandle(started.hThread);
    if (started.hProcess) CloseHandle(started.hProcess);
    for (int i = 0; i < 500; ++i) {
      if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == exists) return true;
      Sleep(10);
    }
    return false;
  }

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

// A profile reached through a link, or a bridge started through one: the
// folder and the image are spelled differently but are the same place, so
// the processes are waited for all the same, from either side.
TEST_F(FolderProcessesTest, AFolderReachedThroughALinkIsTheSameFolder) {
  fs::create_directories(root_ / L"Molvera");
  if (!Link(L"enlace", L"Molvera")) GTEST_SKIP() << "no link could be made here";
  for (const auto& [started_at, waited_in] :
       {std::pair<std::wstring, std::wstring>{L"enlace\\node\\node.exe", L"Molvera\\node"},
        std::pair<std::wstring, std::wstring>{L"Molvera\\puente\\servicio.exe", L"enlace\\puente"}}) {
    SCOPED_TRACE(Narrow(started_at + L" in " + waited_in));
    HANDLE child = Start(started_at);
    ASSERT_TRUE(child);
    Sleep(300);
    ASSERT_TRUE(Running(child));
    const Clock::time_point start = Clock::now();
    WaitForProcessesIn({Folder(waited_in)}, 1500ms);
    EXPECT_GE(Since(start), 1400ms) << "the process was not waited for";
    EXPECT_TRUE(Running(child));
  }
  OpenGate();
  for (UniqueKernelHandle& child : children_) WaitForSingleObject(child.get(), 5000);
  Unlink(L"enlace");
}

// An image started through the 8.3 short name of its folder.
TEST_F(FolderProcessesTest, AnImageStartedThroughItsShortNameIsInTheFolder) {
  fs::create_directories(root_ / L"Molvera\\puente de impresión");
  wchar_t short_name[MAX_PATH];
  const DWORD length =
      GetShortPathNameW((root_ / L"Molvera\\puente de impresión").c_str(), short_name, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  const fs::path short_folder(std::wstring(short_name, length));
  if (short_folder.filename() == L"puente de impresión") GTEST_SKIP() << "this volume makes no short names";
  const std::wstring image = L"Molvera\\" + short_folder.filename().wstring() + L"\\servicio.exe";
  HANDLE child = Start(image);
  ASSERT_TRUE(child);
  Sleep(300);
  ASSERT_TRUE(Running(child));
  const Clock::time_point start = Clock::now();
  WaitForProcessesIn({Folder(L"Molvera\\puente de impresión")}, 1500ms);
  EXPECT_GE(Since(start), 1400ms) << "the process started as " << Narrow(image) << " was not waited for";
}

// Which images may be opened to look up their final path, by their NT
// names: only those on a volume of the folders. Never one on a network
// share, whose open can wait for the redirector's time-out, not even where
// the folders lie on that share; no image of another local volume either.
struct ResolveCase {
  const wchar_t* image;
  bool resolved;
};

class ResolvesFinalPathTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvesFinalPathTest, OnlyImagesOnTheFoldersVolumes) {
  const std::vector<std::wstring> volumes = {L"\\Device\\HarddiskVolume3", L"\\Device\\Mup\\servidor\\perfiles"};
  EXPECT_EQ(ResolvesFinalPath(GetParam().image, volumes), GetParam().resolved) << Narrow(GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolvesFinalPathTest,
    testing::Values(
        ResolveCase{L"\\Device\\HarddiskVolume3\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera\\node\\node.exe", true},
        ResolveCase{L"\\device\\harddiskvolume3\\Windows\\explorer.exe", true},
        ResolveCase{L"\\Device\\HarddiskVolume3\\x.exe", true},
        // Another volume whose name the folders' merely begins.
        ResolveCase{L"\\Device\\HarddiskVolume33\\Molvera\\node\\node.exe", false},
        ResolveCase{L"\\Device\\HarddiskVolume4\\Program Files\\app.exe", false},
        ResolveCase{L"\\Device\\CdRom0\\setup.exe", false},
        // Network shares, through every redirector, the folders' own share included.
        ResolveCase{L"\\Device\\Mup\\servidor\\perfiles\\Molvera\\node\\node.exe", false},
        ResolveCase{L"\\Device\\Mup\\otro\\programas\\app.exe", false},
        ResolveCase{L"\\Device\\LanmanRedirector\\;Z:0000000000012345\\servidor\\share\\app.exe", false},
        ResolveCase{L"\\Device\\WebDavRedirector\\servidor\\DavWWWRoot\\app.exe", false},
        ResolveCase{L"\\Device\\RdpDr\\;C:1\\tsclient\\C\\app.exe", false},
        // No NT name (it could not be had): nothing is resolved.
        ResolveCase{L"", false},
        ResolveCase{L"C:\\Users\\ana\\app.exe", false},
        ResolveCase{L"\\\\servidor\\share\\app.exe", false}));

// The devices a drive letter may stand for, as the programs named holding
// a file tell a local drive from a mapped share before opening anything.
TEST(OnNetworkDevice, TellsTheNetworksDevicesFromLocalVolumes) {
  EXPECT_TRUE(OnNetworkDevice(L"\\Device\\LanmanRedirector\\;Z:0000000000012345\\servidor\\share\\"));
  EXPECT_TRUE(OnNetworkDevice(L"\\Device\\Mup\\;LanmanRedirector\\;Z:0000000000012345\\servidor\\share\\"));
  EXPECT_TRUE(OnNetworkDevice(L"\\device\\mup\\"));
  EXPECT_FALSE(OnNetworkDevice(L"\\Device\\HarddiskVolume3\\"));
  EXPECT_FALSE(OnNetworkDevice(L"\\Device\\Mupx\\"));
  EXPECT_FALSE(OnNetworkDevice(L""));
}

}  // namespace
}  // namespace molvera

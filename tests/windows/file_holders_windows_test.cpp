// Naming the programs that hold a file: the processes running from the
// install folder whose image or loaded module the file is (real ones, under
// Wine too), then the Restart Manager's holders, given here through its seam
// since Wine has no Restart Manager.
#include "common/file_holders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "common/restart_manager_windows.h"
#include "common/system_error_windows.h"
#include "common/utf8.h"
#include "tests/windows/running_copy.h"

namespace molvera {
namespace {

namespace fs = std::filesystem;
using testing_support::RunningCopy;

FILETIME StartOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  return created;
}

// A scripted Restart Manager: the list it gives, asked for in two rounds as
// the real one answers a caller with no room yet.
struct FakeRestartManager {
  static inline std::vector<RM_PROCESS_INFO> list;
  static inline std::vector<std::wstring> registered;
  // Where set, the list is given only to a session that registered this file.
  static inline std::wstring held;
  static inline std::vector<std::wstring> session_files;
  static inline int sessions = 0, ended = 0;
  static inline bool refuse_start = false;

  static DWORD WINAPI Start(DWORD* session, DWORD, WCHAR key[]) {
    if (refuse_start) return ERROR_ACCESS_DENIED;
    ++sessions;
    session_files.clear();
    *session = 7;
    key[0] = L'\0';
    return ERROR_SUCCESS;
  }
  static DWORD WINAPI Register(DWORD session, UINT count, LPCWSTR files[], UINT, RM_UNIQUE_PROCESS[], UINT,
                               LPCWSTR[]) {
    if (session != 7) return ERROR_INVALID_HANDLE;
    for (UINT i = 0; i < count; ++i) registered.emplace_back(files[i]);
    for (UINT i = 0; i < count; ++i) session_files.emplace_back(files[i]);
    return ERROR_SUCCESS;
  }
  static DWORD WINAPI GetList(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO found[], LPDWORD reasons) {
    if (session != 7) return ERROR_INVALID_HANDLE;
    static const std::vector<RM_PROCESS_INFO> kNone;
    const bool holds = held.empty() || std::find(session_files.begin(), session_files.end(), held) != session_files.end();
    const std::vector<RM_PROCESS_INFO>& list = holds ? FakeRestartManager::list : kNone;
    *needed = static_cast<UINT>(list.size());
    *reasons = 0;
    if (*count < list.size()) {
      *count = 0;
      return ERROR_MORE_DATA;
    }
    std::copy(list.begin(), list.end(), found);
    *count = static_cast<UINT>(list.size());
    return ERROR_SUCCESS;
  }
  static DWORD WINAPI End(DWORD session) {
    if (session == 7) ++ended;
    return ERROR_SUCCESS;
  }
  static RM_PROCESS_INFO Holder(DWORD id, FILETIME started, const wchar_t* name) {
    RM_PROCESS_INFO info{};
    info.Process.dwProcessId = id;
    info.Process.ProcessStartTime = started;
    wcsncpy(info.strAppName, name, CCH_RM_MAX_APP_NAME);
    return info;
  }
};

constexpr RestartManagerCalls kFakeCalls{FakeRestartManager::Start, FakeRestartManager::Register,
                                         FakeRestartManager::GetList, FakeRestartManager::End};

class FileHoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fs::path(Widen("molvera quien " + std::to_string(GetCurrentProcessId())));
    fs::remove_all(root_);
    fs::create_directories(root_ / L"Molvera");
    fs::create_directories(root_ / L"Molvera2");
    FakeRestartManager::list.clear();
    FakeRestartManager::registered.clear();
    FakeRestartManager::sessions = FakeRestartManager::ended = 0;
    FakeRestartManager::refuse_start = false;
    FakeRestartManager::held.clear();
  }
  void TearDown() override {
    SetRestartManagerForTesting(nullptr);
    inside_.reset();
    beside_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Path(const wchar_t* relative) const { return Narrow((root_ / relative).wstring()); }

  fs::path root_;
  std::unique_ptr<RunningCopy> inside_, beside_;
};

// A program of the install folder is named for its own image (by its image
// file: the test child carries no version information), not for a file
// beside it that it does not hold; a program in a folder whose name merely
// begins the same is not named for its own image either.
TEST_F(FileHoldersTest, AProgramOfTheFolderIsNamedForItsOwnImageOnly) {
  SetRestartManagerForTesting(&kFakeCalls);
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  beside_ = std::make_unique<RunningCopy>((root_ / L"Molvera2\\otro.exe").wstring());
  ASSERT_TRUE(inside_->running() && beside_->running());
  const std::vector<std::string> files = {Path(L"Molvera\\app\\index.html"), Path(L"Molvera\\app\\index.html.nuevo")};
  EXPECT_TRUE(ProgramsHolding(files, Path(L"Molvera")).empty());
  EXPECT_EQ(FakeRestartManager::registered, (std::vector<std::wstring>{Widen(files[0]), Widen(files[1])}));
  EXPECT_EQ(FakeRestartManager::sessions, 1);
  EXPECT_EQ(FakeRestartManager::ended, 1);
  EXPECT_EQ(ProgramsHolding({Path(L"Molvera\\Molvera.exe"), Path(L"Molvera\\Molvera.exe.nuevo")}, Path(L"Molvera")),
            std::vector<std::string>{"Molvera.exe"});
  EXPECT_TRUE(ProgramsHolding({Path(L"Molvera2\\otro.exe")}, Path(L"Molvera")).empty());
}

// The held file spelled otherwise than the system spells the image (letter
// case, the folder's 8.3 name) is still its image.
TEST_F(FileHoldersTest, TheImageIsTheHeldFileHoweverItIsSpelled) {
  SetRestartManagerForTesting(&kFakeCalls);
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  ASSERT_TRUE(inside_->running());
  std::string upper = Path(L"Molvera\\MOLVERA.EXE");
  EXPECT_EQ(ProgramsHolding({upper}, Path(L"Molvera")), std::vector<std::string>{"Molvera.exe"});
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW((root_ / L"Molvera\\Molvera.exe").c_str(), short_name, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(ProgramsHolding({Narrow(std::wstring(short_name, length))}, Path(L"Molvera")),
            std::vector<std::string>{"Molvera.exe"});
}

// A module a program of the folder has loaded from it holds that file as
// its image does; the program that has not loaded it is not named.
TEST_F(FileHoldersTest, AProgramOfTheFolderIsNamedForAModuleItHasLoaded) {
  SetRestartManagerForTesting(&kFakeCalls);
  fs::create_directories(root_ / L"Molvera\\bin");
  const fs::path module = root_ / L"Molvera\\bin\\extension.dll";
  ASSERT_TRUE(CopyFileW(testing_support::TestChildImage().c_str(), module.c_str(), FALSE));
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\bin\\Ayudante.exe").wstring(), module.wstring());
  beside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  ASSERT_TRUE(inside_->running() && beside_->running());
  EXPECT_EQ(ProgramsHolding({Narrow(module.wstring()), Narrow(module.wstring()) + ".nuevo"}, Path(L"Molvera")),
            std::vector<std::string>{"Ayudante.exe"});
}

// Then the Restart Manager's holders, each by the name Windows shows and
// its image file: a program of the folder it names although the file is not
// its image, programs elsewhere; not one already named, not the installer
// itself, and a process whose id was taken by a later one only by that name.
TEST_F(FileHoldersTest, ThenTheRestartManagersHolders) {
  SetRestartManagerForTesting(&kFakeCalls);
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  beside_ = std::make_unique<RunningCopy>((root_ / L"Molvera2\\editor.exe").wstring());
  fs::create_directories(root_ / L"Molvera\\bin");
  RunningCopy helper((root_ / L"Molvera\\bin\\Ayudante.exe").wstring());
  ASSERT_TRUE(inside_->running() && beside_->running() && helper.running());
  FILETIME earlier = StartOf(beside_->handle());
  earlier.dwHighDateTime -= 1;
  FakeRestartManager::list = {
      FakeRestartManager::Holder(inside_->id(), StartOf(inside_->handle()), L"Sistema Molvera"),
      FakeRestartManager::Holder(helper.id(), StartOf(helper.handle()), L"Ayudante de Molvera"),
      FakeRestartManager::Holder(beside_->id(), StartOf(beside_->handle()), L"Bloc de notas"),
      FakeRestartManager::Holder(GetCurrentProcessId(), StartOf(GetCurrentProcess()), L"Instalador"),
      FakeRestartManager::Holder(beside_->id() + 4, earlier, L"Explorador de archivos"),
  };
  EXPECT_EQ(ProgramsHolding({Path(L"Molvera\\Molvera.exe")}, Path(L"Molvera")),
            (std::vector<std::string>{"Molvera.exe", "Ayudante de Molvera (Ayudante.exe)", "Bloc de notas (editor.exe)",
                                      "Explorador de archivos"}));
  EXPECT_EQ(FakeRestartManager::ended, 1);
}

// A Restart Manager that cannot start a session names nobody; a program of
// the folder is still named for its own image, and only for it. With
// neither, nobody.
TEST_F(FileHoldersTest, WithoutTheRestartManagerOnlyTheFoldersImages) {
  FakeRestartManager::refuse_start = true;
  SetRestartManagerForTesting(&kFakeCalls);
  EXPECT_TRUE(ProgramsHolding({Path(L"Molvera\\node.exe")}, Path(L"Molvera")).empty());
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\node.exe").wstring());
  ASSERT_TRUE(inside_->running());
  EXPECT_EQ(ProgramsHolding({Path(L"Molvera\\node.exe")}, Path(L"Molvera")), std::vector<std::string>{"node.exe"});
  EXPECT_TRUE(ProgramsHolding({Path(L"Molvera\\Molvera.exe")}, Path(L"Molvera")).empty());
  EXPECT_EQ(FakeRestartManager::ended, 0);
}

// The check before the swap: two programs of the folder, each holding its
// own image, and the Restart Manager naming nobody: the first held file in
// the list's order, both programs, the system's text for a file in use, and
// one session.
TEST_F(FileHoldersTest, TheCheckNamesTheFirstHeldFileAndEveryProgramOfTheFolder) {
  SetRestartManagerForTesting(&kFakeCalls);
  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  beside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\ConfigurarImpresora.exe").wstring());
  ASSERT_TRUE(inside_->running() && beside_->running());
  const std::vector<std::string> files = {Path(L"Molvera\\app\\index.html"), Path(L"Molvera\\ConfigurarImpresora.exe"),
                                          Path(L"Molvera\\Molvera.exe")};
  FileHolds holds = HoldsOn(files, Path(L"Molvera"));
  ASSERT_TRUE(holds.first);
  EXPECT_EQ(*holds.first, 1u);
  std::vector<std::string> programs = holds.programs;
  std::sort(programs.begin(), programs.end());
  EXPECT_EQ(programs, (std::vector<std::string>{"ConfigurarImpresora.exe", "Molvera.exe"}));
  EXPECT_EQ(holds.reason, SystemMessage(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(FakeRestartManager::sessions, 1);
  EXPECT_EQ(FakeRestartManager::ended, 1);

  beside_->End();
  holds = HoldsOn(files, Path(L"Molvera"));
  ASSERT_TRUE(holds.first);
  EXPECT_EQ(*holds.first, 2u);
  EXPECT_EQ(holds.programs, std::vector<std::string>{"Molvera.exe"});
  inside_->End();
  EXPECT_FALSE(HoldsOn(files, Path(L"Molvera")).first);
}

// A program of another folder that the Restart Manager names for one file
// (the fourth of six): found as the first held file by asking again over
// shorter runs of the files, each session ended; named beside the folder's
// own program, whose image comes later; and not looked for past an earlier
// image hold.
TEST_F(FileHoldersTest, TheCheckTellsWhichFileTheRestartManagersHolderHolds) {
  SetRestartManagerForTesting(&kFakeCalls);
  beside_ = std::make_unique<RunningCopy>((root_ / L"Molvera2\\editor.exe").wstring());
  ASSERT_TRUE(beside_->running());
  std::vector<std::string> files;
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt", L"Molvera.exe"}) {
    files.push_back(Path((std::wstring(L"Molvera\\") + name).c_str()));
  }
  FakeRestartManager::held = Widen(files[3]);
  FakeRestartManager::list = {FakeRestartManager::Holder(beside_->id(), StartOf(beside_->handle()), L"Bloc de notas")};
  FileHolds holds = HoldsOn(files, Path(L"Molvera"));
  ASSERT_TRUE(holds.first);
  EXPECT_EQ(*holds.first, 3u);
  EXPECT_EQ(holds.programs, std::vector<std::string>{"Bloc de notas (editor.exe)"});
  EXPECT_GT(FakeRestartManager::sessions, 1);
  EXPECT_EQ(FakeRestartManager::ended, FakeRestartManager::sessions);

  inside_ = std::make_unique<RunningCopy>((root_ / L"Molvera\\Molvera.exe").wstring());
  ASSERT_TRUE(inside_->running());
  holds = HoldsOn(files, Path(L"Molvera"));
  ASSERT_TRUE(holds.first);
  EXPECT_EQ(*holds.first, 3u);
  std::vector<std::string> programs = holds.programs;
  std::sort(programs.begin(), programs.end());
  EXPECT_EQ(programs, (std::vector<std::string>{"Bloc de notas (editor.exe)", "Molvera.exe"}));
  EXPECT_EQ(HolderLine(holds.programs).rfind("\nLo tienen abierto: ", 0), 0u);

  // The folder's image first, the Restart Manager's file after it.
  std::swap(files[1], files[5]);
  FakeRestartManager::sessions = 0;
  holds = HoldsOn(files, Path(L"Molvera"));
  ASSERT_TRUE(holds.first);
  EXPECT_EQ(*holds.first, 1u);
  EXPECT_EQ(holds.programs.size(), 2u);
}

}  // namespace
}  // namespace molvera

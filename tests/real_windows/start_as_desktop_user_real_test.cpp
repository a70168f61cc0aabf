// Starting a program as the desktop's user on a real desktop, on each route:
// the program runs with the shell's token (unelevated when the test runs
// elevated above an unelevated shell), from the folder given, and its exit
// status comes back through the handle unchanged, as the hand-over relays it
// (hand_over_real_test.cpp). Each route prints whether the program is in a
// job (the Secondary Logon service puts its starts in one of its own).
// Without a desktop shell (a service, a remote runner, Wine) there is nobody
// to start it as: the installer then goes on itself
// (tests/windows/hand_over_windows_test.cpp).
#include "installer/desktop/start_as_desktop_user_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"
#include "tests/real_windows/under_wine.h"
#include "tests/support/temp_dir.h"

namespace molvera {
namespace {

using testing_support::UnderWine;

bool Elevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

// The build's path of a program, as Windows names it (Wine maps / to Z:).
std::string BuiltProgram(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool WriteText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return wrote;
}

TEST(StartAsDesktopUserReal, EachRouteStartsTheProgramWithTheShellsTokenAndGivesItsStatus) {
  if (!GetShellWindow() || UnderWine()) GTEST_SKIP() << "no desktop shell to start it as";
  DWORD shell_pid = 0;
  GetWindowThreadProcessId(GetShellWindow(), &shell_pid);
  HANDLE shell = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid);
  const bool shell_elevated = shell && Elevated(shell);
  if (shell) CloseHandle(shell);
  struct Case {
    DesktopRoute route;
    const char* name;
    unsigned long status;
  };
  for (const Case& c : {Case{DesktopRoute::kWithToken, "with token", 1618}, Case{DesktopRoute::kUnderShell,
                                                                                   "under shell", 7}}) {
    const testing_support::TempDir folder;
    const std::string program = folder.Join("Molvera prueba.exe");
    ASSERT_TRUE(CopyFileW(Widen(BuiltProgram(MOLVERA_DESKTOP_CHILD)).c_str(), Widen(program).c_str(), FALSE));
    ASSERT_TRUE(WriteText(folder.Join("estado.txt"), std::to_string(c.status)));
    const DesktopStart start = StartAsDesktopUser(c.route, program, folder.path(), true);
    std::printf("[ start    ] %s: %s (error %lu); this test elevated: %d\n", c.name,
                start.process ? "started" : "refused", static_cast<unsigned long>(start.error),
                Elevated(GetCurrentProcess()) ? 1 : 0);
    if (!start.process) {
      // 1314 and a disabled Secondary Logon refuse the first route alone.
      EXPECT_NE(c.route, DesktopRoute::kUnderShell) << "error " << start.error;
      continue;
    }
    ASSERT_EQ(WaitForSingleObject(start.process.get(), 30000), WAIT_OBJECT_0) << c.name;
    DWORD status = 0;
    ASSERT_TRUE(GetExitCodeProcess(start.process.get(), &status));
    EXPECT_EQ(status, c.status) << c.name;
    const std::string text = testing_support::ReadWholeFile(folder.Join("arranque.txt"));
    std::printf("[ start    ] %s: the program wrote: %s\n", c.name, text.c_str());
    const size_t first = text.find('\t'), second = text.find('\t', first + 1), third = text.find('\t', second + 1);
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_EQ(text.substr(first + 1, 1), shell_elevated ? "1" : "0") << c.name << ": " << text;
    EXPECT_TRUE(AsciiEqualsIgnoringCase(text.substr(third + 1), folder.path())) << c.name << ": " << text;
    std::printf("[ start    ] %s: in a job: %s\n", c.name, text.substr(second + 1, 1).c_str());
  }
}

}  // namespace
}  // namespace molvera

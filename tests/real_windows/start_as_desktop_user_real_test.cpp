// The launcher's start through the desktop shell, on a real desktop: the
// shell starts the program in the folder given, with the shell's own token,
// so an elevated test's program runs unelevated. Without a desktop shell (a
// service, a remote runner, Wine without a desktop) the route says so at
// once, and the launcher is then started as a detached child
// (tests/windows/launcher_start_windows_test.cpp).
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

TEST(StartAsDesktopUserReal, TheDesktopShellStartsTheProgramInItsFolderWithItsOwnToken) {
  const testing_support::TempDir folder;
  const std::string program = folder.Join("Molvera prueba.exe");
  ASSERT_TRUE(CopyFileW(Widen(BuiltProgram(MOLVERA_DESKTOP_CHILD)).c_str(), Widen(program).c_str(), FALSE));
  const DWORD before = GetTickCount();
  Status started = StartThroughDesktopShell(program, folder.path());
  const DWORD took = GetTickCount() - before;
  std::printf("[ shell    ] StartThroughDesktopShell: %s in %lu ms; this test elevated: %d\n",
              started.ok() ? "started" : started.message().c_str(), static_cast<unsigned long>(took),
              Elevated(GetCurrentProcess()) ? 1 : 0);
  if (!started.ok()) {
    EXPECT_LT(took, 11000u) << "a route that fails must not hold the installer";
    if (!GetShellWindow() || UnderWine()) GTEST_SKIP() << "no desktop shell to start it: " << started.message();
    FAIL() << started.message();
  }
  const std::string record = folder.Join("arranque.txt");
  for (int i = 0; i < 200 && !testing_support::Exists(record); ++i) Sleep(50);
  const std::string text = testing_support::ReadWholeFile(record);
  ASSERT_FALSE(text.empty()) << "the shell took the start, but the program wrote nothing within 10 s";
  std::printf("[ shell    ] the program wrote: %s\n", text.c_str());
  const size_t first = text.find('\t'), second = text.find('\t', first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_TRUE(AsciiEqualsIgnoringCase(text.substr(second + 1), folder.path())) << text;
  // The shell's own elevation, not the test's: unelevated on an ordinary desktop.
  DWORD shell_pid = 0;
  GetWindowThreadProcessId(GetShellWindow(), &shell_pid);
  HANDLE shell = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid);
  if (shell) {
    EXPECT_EQ(text.substr(first + 1, 1), Elevated(shell) ? "1" : "0") << text;
    CloseHandle(shell);
  }
}

}  // namespace
}  // namespace molvera

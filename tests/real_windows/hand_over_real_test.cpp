// The hand-over's start through the desktop shell, on a real desktop, beside
// the launcher's (start_as_desktop_user_real_test.cpp): the shell starts the
// image again from its own folder, with the shell's token, so that an
// elevated test's program runs unelevated, and the handing side is back
// within its wait. Without a desktop shell (a service, a remote runner, Wine)
// the start says so at once, and the installer goes on itself
// (tests/windows/hand_over_windows_test.cpp).
#include "installer/desktop/hand_over_windows.h"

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

std::string BuiltProgram(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(HandOverReal, TheDesktopShellStartsTheImageAgainFromItsFolderWithItsOwnToken) {
  const testing_support::TempDir folder;
  const std::string image = folder.Join("Instalador prueba.exe");
  ASSERT_TRUE(CopyFileW(Widen(BuiltProgram(MOLVERA_DESKTOP_CHILD)).c_str(), Widen(image).c_str(), FALSE));
  // The program started writes its record and ends without telling the
  // marker: the wait is the whole bound.
  const DWORD before = GetTickCount();
  Status started = StartAgainAsDesktopUser(image, 2000);
  const DWORD took = GetTickCount() - before;
  std::printf("[ shell    ] StartAgainAsDesktopUser: %s in %lu ms; this test elevated: %d\n",
              started.ok() ? "started" : started.message().c_str(), static_cast<unsigned long>(took),
              Elevated(GetCurrentProcess()) ? 1 : 0);
  if (!started.ok()) {
    EXPECT_LT(took, 11000u) << "a route that fails must not hold the installer";
    if (!GetShellWindow() || UnderWine()) GTEST_SKIP() << "no desktop shell to start it: " << started.message();
    FAIL() << started.message();
  }
  EXPECT_LT(took, 2000u + 11000u);
  EXPECT_FALSE(TellHandingInstaller()) << "the marker outlived the hand-over";
  const std::string record = folder.Join("arranque.txt");
  for (int i = 0; i < 200 && !testing_support::Exists(record); ++i) Sleep(50);
  const std::string text = testing_support::ReadWholeFile(record);
  ASSERT_FALSE(text.empty()) << "the shell took the start, but the program wrote nothing within 10 s";
  std::printf("[ shell    ] the program wrote: %s\n", text.c_str());
  const size_t first = text.find('\t'), second = text.find('\t', first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  // Started from the image's own folder, as a double-click in Explorer is.
  EXPECT_TRUE(AsciiEqualsIgnoringCase(text.substr(second + 1), folder.path())) << text;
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

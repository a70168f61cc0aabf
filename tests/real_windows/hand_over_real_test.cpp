// The hand-over on a real desktop, run as a deployment tool runs it: this
// test started elevated ("Run as administrator") on the desktop's own
// account plays the handing installer through HandedToDesktopUser, with the
// real routes, on a copy of the desktop child standing in for the image
// (the test's own image would run the tests again). Each route's new
// process must run with the shell's unelevated token, and its status must
// come back unchanged. Under Wine, and without a shell, the installer goes
// on itself (tests/windows/hand_over_windows_test.cpp).
#include "installer/desktop/hand_over_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"
#include "tests/real_windows/under_wine.h"
#include "tests/support/temp_dir.h"

namespace molvera {
namespace {

using testing_support::UnderWine;

std::string BuiltProgram(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The image each route starts, and the route that may start it.
std::string image;
DesktopRoute only_route = DesktopRoute::kWithToken;

NewInstaller RunImage(DesktopRoute route) {
  if (route != only_route) return {std::nullopt, ERROR_SERVICE_DISABLED};
  const DesktopStart start = StartAsDesktopUser(route, image, image.substr(0, image.find_last_of('\\')), false);
  if (!start.process) return {std::nullopt, start.error};
  if (WaitForSingleObject(start.process.get(), INFINITE) != WAIT_OBJECT_0) return {1u, ERROR_SUCCESS};
  DWORD status = 1;
  if (!GetExitCodeProcess(start.process.get(), &status)) status = 1;
  return {status, ERROR_SUCCESS};
}

bool folders_taken = false;

TEST(HandOverReal, AnElevatedRunEndsWithTheStatusOfTheRunAsTheDesktopsUserOnEitherRoute) {
  if (UnderWine() || !GetShellWindow()) GTEST_SKIP() << "no desktop shell to hand over to";
  if (!ElevatedAboveDesktopShell()) GTEST_SKIP() << "this test does not run elevated above an unelevated shell";
  const HandOverRoutes routes{ElevatedAboveDesktopShell, SessionUserIsOwnAccount, RunImage,
                              [] { folders_taken = true; }};
  SetHandOverRoutesForTesting(&routes);
  struct Case {
    DesktopRoute route;
    const char* name;
    unsigned long status;
  };
  for (const Case& c : {Case{DesktopRoute::kWithToken, "with token", 1}, Case{DesktopRoute::kUnderShell,
                                                                             "under shell", 1618}}) {
    const testing_support::TempDir folder;
    image = folder.Join("Instalador prueba.exe");
    only_route = c.route;
    folders_taken = false;
    ASSERT_TRUE(CopyFileW(Widen(BuiltProgram(MOLVERA_DESKTOP_CHILD)).c_str(), Widen(image).c_str(), FALSE));
    HANDLE file = CreateFileW(Widen(folder.Join("estado.txt")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string text = std::to_string(c.status);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    const std::optional<std::uint32_t> status = HandedToDesktopUser();
    const std::string record = testing_support::ReadWholeFile(folder.Join("arranque.txt"));
    std::printf("[ hand-over] %s: status %s; the new process wrote: %s\n", c.name,
                status ? std::to_string(*status).c_str() : "none (goes on itself)", record.c_str());
    if (!status) {
      EXPECT_TRUE(folders_taken);
      ADD_FAILURE() << c.name << ": neither route started the image";
      continue;
    }
    EXPECT_EQ(*status, c.status) << c.name;
    const size_t first = record.find('\t');
    ASSERT_NE(first, std::string::npos) << record;
    EXPECT_EQ(record.substr(first + 1, 1), "0") << c.name << ": the new process is elevated";
  }
  SetHandOverRoutesForTesting(nullptr);
}

}  // namespace
}  // namespace molvera

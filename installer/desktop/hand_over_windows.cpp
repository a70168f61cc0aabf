#include "installer/desktop/hand_over_windows.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "common/folder_processes_windows.h"
#include "common/path.h"
#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"

namespace molvera {
namespace {

// ERROR_ELEVATION_REQUIRED, which the headers keep among the shell's codes.
constexpr DWORD kElevationRequired = 740;

// This process's image by its final path (a drive letter of this logon
// only, a subst or a link on the way resolved), or as the system named it
// where that cannot be had; "" when neither can.
std::string ownImage() {
  std::vector<wchar_t> path(MAX_PATH);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) {
      const std::wstring named(path.data(), length);
      const std::wstring final = FinalPath(named);
      return Narrow(final.empty() ? named : final);
    }
    path.resize(path.size() * 2);
  }
  return "";
}

NewInstaller runOwnImageAsDesktopUser(DesktopRoute route) {
  const std::string image = ownImage();
  if (image.empty()) return {std::nullopt, ERROR_FILE_NOT_FOUND};
  // From the image's folder, as Explorer starts a double-clicked program;
  // this one's (System32 for "Run as administrator") says nothing of the user.
  const DesktopStart start = StartAsDesktopUser(route, image, ParentPath(image), false);
  if (!start.process) return {std::nullopt, start.error};
  // The user may sit on a question for an hour: no limit.
  if (WaitForSingleObject(start.process.get(), INFINITE) != WAIT_OBJECT_0) return {1u, ERROR_SUCCESS};
  DWORD status = 1;
  if (!GetExitCodeProcess(start.process.get(), &status)) status = 1;
  return {status, ERROR_SUCCESS};
}

const HandOverRoutes kSystemRoutes{ElevatedAboveDesktopShell, SessionUserIsOwnAccount, runOwnImageAsDesktopUser,
                                   UseTheProfilesOwnFolders};

std::atomic<const HandOverRoutes*> routes_for_testing{nullptr};

}  // namespace

bool OutOfDesktopUsersReach(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case kElevationRequired:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint32_t> HandedToDesktopUser() {
  const HandOverRoutes* given = routes_for_testing.load();
  const HandOverRoutes& routes = given ? *given : kSystemRoutes;
  // Another account's shell would start it as that account: that
  // installation keeps the installer's token and its question.
  if (!routes.elevated_above_desktop() || !routes.desktop_is_own_account()) return std::nullopt;
  // 1314 (the privilege) or a disabled service refuse the first route alone.
  for (const DesktopRoute route : {DesktopRoute::kWithToken, DesktopRoute::kUnderShell}) {
    const NewInstaller run = routes.run_as_desktop_user(route);
    if (run.exit_status) return run.exit_status;
    if (OutOfDesktopUsersReach(run.error)) break;
  }
  routes.use_the_profiles_own_folders();
  return std::nullopt;
}

void UseTheProfilesOwnFolders() {
  using ProfileDirectoryFunction = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
  static const SystemLibrary userenv(L"userenv.dll");
  const auto profile_directory = userenv.Find<ProfileDirectoryFunction>("GetUserProfileDirectoryW");
  if (!profile_directory) return;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
  const UniqueKernelHandle token(raw);
  std::vector<wchar_t> profile(MAX_PATH);
  DWORD size = static_cast<DWORD>(profile.size());
  if (!profile_directory(token.get(), profile.data(), &size)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    profile.resize(size + 1);
    size = static_cast<DWORD>(profile.size());
    if (!profile_directory(token.get(), profile.data(), &size)) return;
  }
  const std::string local = JoinPath({Narrow(profile.data()), "AppData", "Local"});
  if (!SetEnvironmentVariableW(L"LOCALAPPDATA", Widen(local).c_str())) return;
  (void)SetEnvironmentVariableW(L"KALDEN_DATA_DIR", nullptr);
}

void SetHandOverRoutesForTesting(const HandOverRoutes* routes) { routes_for_testing = routes; }

}  // namespace molvera

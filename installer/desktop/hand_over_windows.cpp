#include "installer/desktop/hand_over_windows.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "common/own_user_security_windows.h"
#include "common/path.h"
#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {
namespace {

// How long the installer that handed itself over keeps its marker up for the
// new one. The shell may first show the downloaded file's security warning,
// which the user may take a while to answer; the wait is unseen.
constexpr DWORD kNewInstallerWaitMs = 120000;

constexpr wchar_t kMarkerBase[] = L"Local\\KALDEN_Molvera_Traspaso_";

// The marker's name for this account: the new installer runs in the same
// session, as the same account.
std::wstring markerName(const std::wstring& sid_text) { return kMarkerBase + sid_text; }

// This process's image, in full; "" when it cannot be had.
std::string ownImage() {
  std::vector<wchar_t> path(MAX_PATH);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) return Narrow(std::wstring_view(path.data(), length));
    path.resize(path.size() * 2);
  }
  return "";
}

Status startOwnImageAgain() {
  const std::string image = ownImage();
  if (image.empty()) return Fail("no se pudo leer la ruta del instalador");
  return StartAgainAsDesktopUser(image, kNewInstallerWaitMs);
}

const HandOverRoutes kSystemRoutes{TellHandingInstaller, ElevatedAboveDesktopShell, SessionUserIsOwnAccount,
                                   startOwnImageAgain, UseTheProfilesOwnFolders};

std::atomic<const HandOverRoutes*> routes_for_testing{nullptr};

}  // namespace

bool HandedToDesktopUser() {
  const HandOverRoutes* given = routes_for_testing.load();
  const HandOverRoutes& routes = given ? *given : kSystemRoutes;
  // Asked first, so that the installer that handed over hears at once.
  const bool handed_over = routes.started_by_hand_over();
  // Another account's shell would start it as that account: that
  // installation keeps the installer's token and its question.
  if (!routes.elevated_above_desktop() || !routes.desktop_is_own_account()) return false;
  if (!handed_over && routes.start_again().ok()) return true;
  routes.use_the_profiles_own_folders();
  return false;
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

HandOverMarker::HandOverMarker() {
  OwnUserOnly security;
  if (!security.Init(EVENT_ALL_ACCESS)) return;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.descriptor(), FALSE};
  event_.reset(CreateEventW(&attributes, TRUE, FALSE, markerName(security.sid_text()).c_str()));
}

bool HandOverMarker::WaitUntilTold(std::uint32_t wait_ms) const {
  return event_ && WaitForSingleObject(event_.get(), wait_ms) == WAIT_OBJECT_0;
}

Status StartAgainAsDesktopUser(const std::string& image, std::uint32_t wait_ms) {
  // Up before the start, so that the new installer finds it whenever it comes.
  const HandOverMarker marker;
  if (Status started = StartShownThroughDesktopShell(image, ParentPath(image)); !started.ok()) return started;
  // Without a marker the new installer could not tell it was handed over:
  // one that came up elevated again would hand over in turn, and so on.
  (void)marker.WaitUntilTold(wait_ms);
  return Ok();
}

bool TellHandingInstaller() {
  OwnUserOnly security;
  if (!security.Init(EVENT_ALL_ACCESS)) return false;
  const UniqueKernelHandle marker(OpenEventW(EVENT_MODIFY_STATE, FALSE, markerName(security.sid_text()).c_str()));
  if (!marker) return false;
  (void)SetEvent(marker.get());
  return true;
}

void SetHandOverRoutesForTesting(const HandOverRoutes* routes) { routes_for_testing = routes; }

}  // namespace molvera

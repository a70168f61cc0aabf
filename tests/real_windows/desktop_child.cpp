// What is started as the desktop's user in the real start tests
// (start_as_desktop_user_real_test.cpp, hand_over_real_test.cpp): it writes
// "arranque.txt" into its current folder,
// "<pid>\t<elevated 0|1>\t<in a job 0|1>\t<current folder>", then ends with
// the status written in "estado.txt" there (0 without one). It is told
// nothing else: it gets the desktop user's environment.
#include <windows.h>

#include <cstdlib>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int elevated = 0;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) {
      elevated = elevation.TokenIsElevated ? 1 : 0;
    }
    CloseHandle(token);
  }
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) in_job = FALSE;
  wchar_t folder[4 * MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(4 * MAX_PATH, folder);
  const std::wstring line = std::to_wstring(GetCurrentProcessId()) + L"\t" + std::to_wstring(elevated) + L"\t" +
                            std::to_wstring(in_job ? 1 : 0) + L"\t" +
                            std::wstring(folder, length < 4 * MAX_PATH ? length : 0);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), bytes, nullptr, nullptr);
  // Written under another name first, so that the file appears whole.
  HANDLE file = CreateFileW(L"arranque.txt.parcial", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || !MoveFileExW(L"arranque.txt.parcial", L"arranque.txt", MOVEFILE_REPLACE_EXISTING)) return 1;
  char status[16] = {};
  HANDLE given = CreateFileW(L"estado.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (given == INVALID_HANDLE_VALUE) return 0;
  DWORD read = 0;
  (void)ReadFile(given, status, sizeof(status) - 1, &read, nullptr);
  CloseHandle(given);
  return static_cast<int>(std::strtoul(status, nullptr, 10));
}

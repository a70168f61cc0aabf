// A stand-in for one of the product's programs (launcher, printer-setup tool,
// uninstaller, runtime). It opens no window and does nothing of its own; it
// only makes itself observable:
//   MOLVERA_DEMO_RECORD=<file>     appends "<name>\t<current folder>\t<command line>\r\n" (UTF-8)
//   MOLVERA_DEMO_LINGER_MS=<ms>    stays alive that long before exiting
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return L"";
  return std::wstring(buffer, length);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return "";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring OwnName() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring full(path, length);
  size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring CurrentFolder() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(path)), path);
  return std::wstring(path, length < std::size(path) ? length : 0);
}

void Record(const std::wstring& file) {
  std::string line = ToUtf8(OwnName() + L"\t" + CurrentFolder() + L"\t" + GetCommandLineW()) + "\r\n";
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(handle);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring record = Env(L"MOLVERA_DEMO_RECORD");
  if (!record.empty()) Record(record);
  std::wstring linger = Env(L"MOLVERA_DEMO_LINGER_MS");
  if (!linger.empty()) Sleep(static_cast<DWORD>(std::wcstoul(linger.c_str(), nullptr, 10)));
  return 0;
}

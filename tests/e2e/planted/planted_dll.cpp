// A planted DLL: when loaded it appends "<its own path>\t<the process's
// executable>\r\n" to the file named by MOLVERA_PLANTED_RECORD. It exports
// nothing, so a program that really links against it also fails to start.
#include <windows.h>

namespace {

void Record(HMODULE self) {
  wchar_t record[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableW(L"MOLVERA_PLANTED_RECORD", record, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return;
  wchar_t dll[MAX_PATH * 2], exe[MAX_PATH * 2];
  DWORD dll_length = GetModuleFileNameW(self, dll, MAX_PATH * 2);
  DWORD exe_length = GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  char line[MAX_PATH * 16];
  int used = WideCharToMultiByte(CP_UTF8, 0, dll, static_cast<int>(dll_length), line, sizeof line - 8, nullptr, nullptr);
  line[used++] = '\t';
  used += WideCharToMultiByte(CP_UTF8, 0, exe, static_cast<int>(exe_length), line + used, sizeof line - used - 4,
                              nullptr, nullptr);
  line[used++] = '\r';
  line[used++] = '\n';
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(used), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Record(self);
  return TRUE;
}

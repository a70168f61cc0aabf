// A stand-in for powershell.exe (no PowerShell exists under Wine). It appends
// what it was handed (arguments, environment, folder) to the file named by
// MOLVERA_FAKE_POWERSHELL_RECORD, then behaves as MOLVERA_FAKE_POWERSHELL_MODE
// says:
//   (unset) or ok  ends with status 0 and no output
//   fail           writes an error on standard error and ends with status 1
//   large          writes MOLVERA_FAKE_POWERSHELL_BYTES (default 4 MiB) of
//                  output lines, then ends with status 0
//   errors         writes the error of fail over and over on standard error,
//                  MOLVERA_FAKE_POWERSHELL_BYTES (default 4 MiB) of it, then
//                  ends with status 1
//   hang           writes a line, starts a copy of itself that holds its
//                  output and never ends (mode linger), then never ends
//   orphan         starts such a copy, then ends with status 0 at once
// The modes that start a copy append their own pid and the copy's to the file
// named by MOLVERA_FAKE_POWERSHELL_PIDS.
#include <windows.h>

#include <string>

#include "tests/e2e/stand_in_processes.h"
#include "tests/e2e/stand_in_record.h"

namespace {

// What PowerShell prints for a failed Save of a shortcut, in the Spanish it
// speaks on a Spanish Windows.
constexpr char kFailure[] =
    "Excepción al llamar a \"Save\" con los argumentos \"0\": \"Acceso denegado. (Excepción de HRESULT: "
    "0x80070005 (E_ACCESSDENIED))\"\r\nEn línea: 11 Carácter: 3\r\n+   $link.Save()\r\n\r\n";

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

void Write(DWORD which, const std::string& bytes) {
  HANDLE handle = GetStdHandle(which);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr)) return;
    done += wrote;
  }
}

}  // namespace

// What the hanging stand-in prints before it stops answering.
constexpr char kHangingOutput[] = "Creando los accesos directos...\r\n";

// Starts the copy that never ends and notes both pids.
void LeaveACopyBehind() {
  molvera::e2e::AppendStandInPid(L"MOLVERA_FAKE_POWERSHELL_PIDS", GetCurrentProcessId());
  DWORD copy = molvera::StartCopyOfThisProgram(L"MOLVERA_FAKE_POWERSHELL_MODE", L"linger",
                                              L"MOLVERA_FAKE_POWERSHELL_RECORD");
  molvera::e2e::AppendStandInPid(L"MOLVERA_FAKE_POWERSHELL_PIDS", copy);
}

int wmain() {
  std::wstring mode = Variable(L"MOLVERA_FAKE_POWERSHELL_MODE");
  if (mode == L"linger") Sleep(INFINITE);
  molvera::e2e::AppendStandInRecord(L"MOLVERA_FAKE_POWERSHELL_RECORD");
  if (mode == L"hang") {
    Write(STD_OUTPUT_HANDLE, kHangingOutput);
    LeaveACopyBehind();
    Sleep(INFINITE);
  }
  if (mode == L"orphan") {
    LeaveACopyBehind();
    return 0;
  }
  if (mode == L"fail") {
    Write(STD_ERROR_HANDLE, kFailure);
    return 1;
  }
  if (mode == L"errors") {
    std::wstring bytes = Variable(L"MOLVERA_FAKE_POWERSHELL_BYTES");
    long long total = bytes.empty() ? 4 << 20 : _wtoi64(bytes.c_str());
    for (long long done = 0; done < total; done += sizeof kFailure - 1) Write(STD_ERROR_HANDLE, kFailure);
    return 1;
  }
  if (mode == L"large") {
    std::wstring bytes = Variable(L"MOLVERA_FAKE_POWERSHELL_BYTES");
    long long total = bytes.empty() ? 4 << 20 : _wtoi64(bytes.c_str());
    std::string line(1023, 'x');
    line += '\n';
    for (long long done = 0; done < total; done += 1024) Write(STD_OUTPUT_HANDLE, line);
    return 0;
  }
  return 0;
}

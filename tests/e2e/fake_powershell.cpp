// A stand-in for powershell.exe (no PowerShell exists under Wine). It appends
// what it was handed (arguments, environment, folder) to the file named by
// MOLVERA_FAKE_POWERSHELL_RECORD, then behaves as MOLVERA_FAKE_POWERSHELL_MODE
// says:
//   (unset) or ok  ends with status 0 and no output
//   fail           writes an error on standard error and ends with status 1
//   large          writes MOLVERA_FAKE_POWERSHELL_BYTES (default 4 MiB) of
//                  output lines, then ends with status 0
#include <windows.h>

#include <string>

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

int wmain() {
  molvera::e2e::AppendStandInRecord(L"MOLVERA_FAKE_POWERSHELL_RECORD");
  std::wstring mode = Variable(L"MOLVERA_FAKE_POWERSHELL_MODE");
  if (mode == L"fail") {
    Write(STD_ERROR_HANDLE, kFailure);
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

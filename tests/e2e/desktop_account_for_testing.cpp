// Linked only into InstaladorMolveraPrueba.exe, the test build of the
// installer: under Wine every process runs under one account, so the
// end-to-end tests give the desktop's account through the environment:
//   MOLVERA_DESKTOP_ACCOUNT_FOR_TESTING = <sid>|<domain>|<user>
// and, with MOLVERA_HAND_OVER_FOR_TESTING set, have it run elevated above
// its desktop, whose user's token is its own: Wine has neither a shell
// window nor a split token. That variable is taken out of the environment
// first, so that the installer it starts goes on itself.
// The shipped installer does not contain this file.
#include <windows.h>

#include <string>

#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/desktop/start_as_desktop_user_windows.h"

namespace molvera {
namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

const bool kDesktopAccountTaken = [] {
  const std::string given = Narrow(Variable(L"MOLVERA_DESKTOP_ACCOUNT_FOR_TESTING"));
  const size_t first = given.find('|');
  const size_t second = first == std::string::npos ? std::string::npos : given.find('|', first + 1);
  if (second == std::string::npos) return false;
  SetDesktopAccountForTesting(
      Account{given.substr(0, first), given.substr(first + 1, second - first - 1), given.substr(second + 1)});
  return true;
}();

const bool kHandOverTaken = [] {
  if (Variable(L"MOLVERA_HAND_OVER_FOR_TESTING").empty()) return false;
  if (!SetEnvironmentVariableW(L"MOLVERA_HAND_OVER_FOR_TESTING", nullptr)) return false;
  TakeOwnTokenAsDesktopUserForTesting(true);
  return true;
}();

}  // namespace
}  // namespace molvera

#include <windows.h>

#include <vector>

#include "common/utf8.h"
#include "tests/support/scoped_env.h"

namespace molvera::testing_support {

std::optional<std::string> ReadEnvVar(const std::string& name) {
  std::wstring wide_name = Widen(name);
  DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(needed);
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
  return Narrow(std::wstring_view(buffer.data(), length));
}

void WriteEnvVar(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wide_name = Widen(name);
  if (value) {
    SetEnvironmentVariableW(wide_name.c_str(), Widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

}  // namespace molvera::testing_support

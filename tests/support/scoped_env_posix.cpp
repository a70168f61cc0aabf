#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace molvera::testing_support {

std::optional<std::string> ReadEnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void WriteEnvVar(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace molvera::testing_support

// Sets or unsets an environment variable for the life of a test, then
// restores what was there.
#pragma once

#include <optional>
#include <string>

namespace molvera::testing_support {

class ScopedEnv {
 public:
  // value == std::nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Low-level setters shared by ScopedEnv's platform files.
std::optional<std::string> ReadEnvVar(const std::string& name);
void WriteEnvVar(const std::string& name, const std::optional<std::string>& value);

}  // namespace molvera::testing_support

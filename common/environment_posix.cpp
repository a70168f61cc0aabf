#include <cstdlib>

#include "common/environment.h"

extern char** environ;

namespace molvera {

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string HomeDir() { return GetEnv("HOME"); }

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace molvera

// Reading the process environment as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace molvera {

// The value of a variable; "" when it is unset.
std::string GetEnv(const char* name);

// The user's home folder (USERPROFILE on Windows, HOME elsewhere); "" when unknown.
std::string HomeDir();

// Every "NAME=value" entry of the process environment, in its own order.
std::vector<std::string> EnvironmentEntries();

}  // namespace molvera

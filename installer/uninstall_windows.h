// Writing the uninstall entry (Windows only; its values and commands are in
// uninstall.h).
#pragma once

#include <string>

namespace molvera {

// Runs the commands of uninstallCommands(dest) in order, each to its end or
// its time limit; whether they could be started and how they ended is ignored.
void registerUninstall(const std::string& dest);

}  // namespace molvera

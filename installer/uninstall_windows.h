// Writing the uninstall entry (Windows only; its values and commands are in
// uninstall.h).
#pragma once

#include <string>

#include "installer/uninstall.h"

namespace molvera {

// Runs the commands of uninstallCommands(dest, listingFacts()) in order, each
// to its end or its time limit; whether they could be started and how they
// ended is ignored.
void registerUninstall(const std::string& dest);

// The same with facts given by the caller.
void registerUninstall(const std::string& dest, const ListingFacts& facts);

}  // namespace molvera

// Writing the uninstall entry (Windows only; its values and commands are in
// uninstall.h).
#pragma once

#include <string>

#include "installer/desktop/uninstall.h"

namespace molvera {

// Starts the commands of uninstallCommands(dest, listingFacts()) all at once
// and waits for each to its end or its own time limit; whether they could be
// started and how they ended is ignored.
void registerUninstall(const std::string& dest);

// The same with facts given by the caller.
void registerUninstall(const std::string& dest, const ListingFacts& facts);

}  // namespace molvera

// What the list of installed programs shows about this installation besides
// its paths, taken from what the build put into the image (the version
// resource, the program archive) and from the clock.
#pragma once

#include <windows.h>

#include "installer/desktop/uninstall.h"

namespace molvera {

// The facts of module (nullptr: our own executable). A fact that cannot be
// read (no version resource, an unreadable archive) is left out.
ListingFacts listingFacts(HMODULE module = nullptr);

}  // namespace molvera

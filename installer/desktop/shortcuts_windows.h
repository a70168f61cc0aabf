// Running the shortcut script (Windows only; the script and its command are
// in shortcuts.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace molvera {

// Runs script hidden and waits for it; an error when PowerShell cannot be
// started or ends with a non-zero exit status.
Status psRun(std::string_view script, const std::vector<std::string>& extra_environment);

// psRun of the shortcut script for dest.
Status createShortcuts(const std::string& dest);

}  // namespace molvera

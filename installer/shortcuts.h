// The desktop and Start-menu shortcuts, made by a hidden PowerShell script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace molvera {

// The script, a fixed text: it reads the install folder and the product name
// from MV_DEST and MV_NAME and never holds the folder itself.
extern const std::string_view kShortcutScript;

// "MV_DEST=<dest>" and "MV_NAME=Sistema Molvera".
std::vector<std::string> shortcutEnvironment(const std::string& dest);

// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>,
// hidden, with the extra environment entries.
Command psCommand(std::string_view script, const std::vector<std::string>& extra_environment);

// "<run error>: <output without leading and trailing white space>".
Error psFailure(const Error& run_error, std::string_view output);

// Runs script hidden and waits for it; an error when PowerShell cannot be
// started or ends with a non-zero exit status. (Windows only.)
Status psRun(std::string_view script, const std::vector<std::string>& extra_environment);

// psRun of the shortcut script for dest. (Windows only.)
Status createShortcuts(const std::string& dest);

}  // namespace molvera

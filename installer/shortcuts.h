// The desktop and Start-menu shortcuts, made by a hidden PowerShell script:
// the script and the command that runs it. Running it is Windows-only, in
// shortcuts_windows.h.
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

}  // namespace molvera

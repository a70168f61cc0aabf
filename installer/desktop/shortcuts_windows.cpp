#include "installer/desktop/shortcuts_windows.h"

#include "common/process_windows.h"
#include "installer/desktop/shortcuts.h"

namespace molvera {

Status psRun(std::string_view script, const std::vector<std::string>& extra_environment) {
  Command command = psCommand(script, extra_environment);
  Result<CapturedRun> run = RunAndCapture(command);
  if (!run) return psFailure(run.error(), "");
  if (run->ended_at_limit) {
    return psFailure(TimeLimitError(command.program, *command.time_limit), run->output);
  }
  if (run->exit_code != 0) {
    return psFailure(ExitCodeError(command.program, run->exit_code), run->output);
  }
  return Ok();
}

Status createShortcuts(const std::string& dest) { return psRun(kShortcutScript, shortcutEnvironment(dest)); }

}  // namespace molvera

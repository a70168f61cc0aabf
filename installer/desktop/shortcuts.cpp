#include "installer/desktop/shortcuts.h"

#include "common/format.h"

namespace molvera {
namespace {

constexpr char kProductName[] = "Sistema Molvera";

std::string_view TrimWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

// Single quotes only: the text travels as one command-line argument.
const std::string_view kShortcutScript = R"(
$ErrorActionPreference = 'Stop'
$shell = New-Object -ComObject WScript.Shell
function Make($folder, $name, $target, $icon, $description) {
  New-Item -ItemType Directory -Force -Path $folder | Out-Null
  $link = $shell.CreateShortcut((Join-Path $folder ($name + '.lnk')))
  $link.TargetPath = $target
  $link.WorkingDirectory = $env:MV_DEST
  $link.IconLocation = $icon + ',0'
  $link.Description = $description
  $link.Save()
}
$icon = Join-Path $env:MV_DEST 'icono\molvera.ico'
$launcher = Join-Path $env:MV_DEST 'Molvera.exe'
$desktop = $env:MV_DESKTOP
if (-not $desktop) { $desktop = [Environment]::GetFolderPath('Desktop') }
$programs = $env:MV_PROGRAMS
if (-not $programs) { $programs = [Environment]::GetFolderPath('Programs') }
$programs = Join-Path $programs 'KALDEN'
Make $desktop $env:MV_NAME $launcher $icon 'Sistema Molvera - KALDEN'
Make $programs $env:MV_NAME $launcher $icon 'Sistema Molvera - KALDEN'
Make $programs 'Configurar impresora' (Join-Path $env:MV_DEST 'ConfigurarImpresora.exe') $icon 'Crea la impresora de Windows para imprimir sin Zadig'
Make $programs ('Desinstalar ' + $env:MV_NAME) (Join-Path $env:MV_DEST 'Desinstalar.exe') $icon 'Desinstalar Sistema Molvera'
)";

std::vector<std::string> shortcutEnvironment(const std::string& dest) {
  return {"MV_DEST=" + dest, std::string("MV_NAME=") + kProductName};
}

std::vector<std::string> shortcutEnvironment(const std::string& dest, const ShortcutFolders& folders) {
  std::vector<std::string> environment = shortcutEnvironment(dest);
  // Empty ones too: a variable of that name in the user's environment must
  // not pick the folders instead.
  environment.push_back("MV_DESKTOP=" + folders.desktop);
  environment.push_back("MV_PROGRAMS=" + folders.programs);
  return environment;
}

Command psCommand(std::string_view script, const std::vector<std::string>& extra_environment) {
  Command command;
  command.program = "powershell.exe";
  command.arguments = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
  command.extra_environment = extra_environment;
  command.time_limit = kPowerShellTimeLimit;
  Hide(command);
  return command;
}

Error psFailure(const Error& run_error, std::string_view output) {
  return Error{Format("%v: %s", run_error, TrimWhiteSpace(output))};
}

}  // namespace molvera

#include "installer/uninstall.h"

#include "common/path.h"

namespace molvera {

std::vector<UninstallValue> uninstallValues(const std::string& dest) {
  return {
      {"DisplayName", "Sistema Molvera"},
      {"Publisher", "KALDEN"},
      {"DisplayIcon", JoinPath({dest, "icono", "molvera.ico"})},
      {"UninstallString", "\"" + JoinPath({dest, "Desinstalar.exe"}) + "\""},
      {"InstallLocation", dest},
  };
}

std::vector<Command> uninstallCommands(const std::string& dest) {
  std::vector<Command> commands;
  for (const UninstallValue& value : uninstallValues(dest)) {
    Command command;
    command.program = "reg.exe";
    command.arguments = {"add", kUninstallKey, "/v", value.name, "/t", "REG_SZ", "/d", value.data, "/f"};
    command.time_limit = kRegTimeLimit;
    Hide(command);
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace molvera

#include "common/folders.h"

#include "common/environment.h"
#include "common/path.h"

namespace molvera {

std::string DataDir() {
  std::string override_dir = GetEnv("KALDEN_DATA_DIR");
  if (!override_dir.empty()) return override_dir;
  std::string local = GetEnv("LOCALAPPDATA");
  if (!local.empty()) return JoinPath({local, "KALDEN", "Molvera-Datos"});
  return JoinPath({HomeDir(), ".local", "share", "kalden-molvera-datos"});
}

std::string DefaultInstallDir() {
  std::string local = GetEnv("LOCALAPPDATA");
  if (!local.empty()) return JoinPath({local, "KALDEN", "Molvera"});
  return JoinPath({HomeDir(), ".local", "share", "kalden-molvera"});
}

std::string LauncherExe(const std::string& install_dir) { return JoinPath({install_dir, "Molvera.exe"}); }

}  // namespace molvera

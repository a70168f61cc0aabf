// The product's per-user folders.
#pragma once

#include <string>

namespace molvera {

// KALDEN_DATA_DIR when non-empty (unchanged), else %LOCALAPPDATA%\KALDEN\Molvera-Datos,
// else <home>\.local\share\kalden-molvera-datos.
std::string DataDir();

// %LOCALAPPDATA%\KALDEN\Molvera, else <home>\.local\share\kalden-molvera.
std::string DefaultInstallDir();

// The launcher of an installed tree.
std::string LauncherExe(const std::string& install_dir);

}  // namespace molvera

// The per-user uninstall entry, written with reg.exe: its values and the
// commands that write them. Running them is Windows-only, in uninstall_windows.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/process.h"

namespace molvera {

inline constexpr const char* kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera";

struct UninstallValue {
  std::string name;
  std::string data;
};

// The five REG_SZ values of the entry, in the order they are written.
std::vector<UninstallValue> uninstallValues(const std::string& dest);

// How long each reg.exe may take; it normally needs tens of milliseconds.
inline constexpr std::chrono::milliseconds kRegTimeLimit{10'000};

// One hidden "reg.exe add <key> /v <name> /t REG_SZ /d <data> /f" per value,
// each within kRegTimeLimit.
std::vector<Command> uninstallCommands(const std::string& dest);

}  // namespace molvera

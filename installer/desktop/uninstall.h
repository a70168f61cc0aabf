// The per-user uninstall entry, written with reg.exe: its values and the
// commands that write them. Running them is Windows-only, in uninstall_windows.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace molvera {

inline constexpr const char* kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera";

enum class RegType { kString, kDword };

struct UninstallValue {
  std::string name;
  RegType type = RegType::kString;
  std::string data;  // a REG_DWORD's number in decimal, as reg.exe takes it
  bool operator==(const UninstallValue&) const = default;
};

// What the list of installed programs shows besides the paths; a fact left
// out leaves its value unwritten.
struct ListingFacts {
  std::optional<std::string> version;      // DisplayVersion, as stamped into the image
  std::optional<uint64_t> unpacked_bytes;  // of the archive's files, for EstimatedSize
  std::string install_date;                // InstallDate, YYYYMMDD
};

// The KiB that bytes take, rounded up; past the largest REG_DWORD (4 TiB
// less one KiB), that largest value.
uint32_t estimatedSizeKiB(uint64_t bytes);

// "YYYYMMDD" of a local date.
std::string installDate(int year, int month, int day);

// The values of the entry (written all at once; a key keeps no order of its
// values): the five of its paths and names, then DisplayVersion,
// EstimatedSize and InstallDate from facts (each only when known), then
// NoModify and NoRepair.
std::vector<UninstallValue> uninstallValues(const std::string& dest, const ListingFacts& facts);

// How long each reg.exe may take; it normally needs tens of milliseconds.
inline constexpr std::chrono::milliseconds kRegTimeLimit{10'000};

// One hidden "reg.exe add <key> /v <name> /t <type> /d <data> /f" per value,
// each within kRegTimeLimit.
std::vector<Command> uninstallCommands(const std::string& dest, const ListingFacts& facts);

}  // namespace molvera

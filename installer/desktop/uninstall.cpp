#include "installer/desktop/uninstall.h"

#include <cstdio>
#include <limits>

#include "common/path.h"

namespace molvera {
namespace {

const char* TypeName(RegType type) { return type == RegType::kDword ? "REG_DWORD" : "REG_SZ"; }

}  // namespace

uint32_t estimatedSizeKiB(uint64_t bytes) {
  const uint64_t kib = bytes / 1024 + (bytes % 1024 != 0);
  constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(kib < kLargest ? kib : kLargest);
}

std::string installDate(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  return text;
}

std::vector<UninstallValue> uninstallValues(const std::string& dest, const ListingFacts& facts) {
  std::vector<UninstallValue> values = {
      {"DisplayName", RegType::kString, "Sistema Molvera"},
      {"Publisher", RegType::kString, "KALDEN"},
      {"DisplayIcon", RegType::kString, JoinPath({dest, "icono", "molvera.ico"})},
      // Appended, not "\"" + ...: g++ 12 misreads that insertion as an overlapping copy (-Wrestrict).
      {"UninstallString", RegType::kString, std::string("\"").append(JoinPath({dest, "Desinstalar.exe"})).append("\"")},
      {"InstallLocation", RegType::kString, dest},
  };
  if (facts.version && !facts.version->empty()) values.push_back({"DisplayVersion", RegType::kString, *facts.version});
  if (facts.unpacked_bytes) {
    values.push_back({"EstimatedSize", RegType::kDword, std::to_string(estimatedSizeKiB(*facts.unpacked_bytes))});
  }
  if (!facts.install_date.empty()) values.push_back({"InstallDate", RegType::kString, facts.install_date});
  // The uninstaller is all the product offers: no Modify or Repair buttons.
  values.push_back({"NoModify", RegType::kDword, "1"});
  values.push_back({"NoRepair", RegType::kDword, "1"});
  return values;
}

std::vector<Command> uninstallCommands(const std::string& dest, const ListingFacts& facts) {
  std::vector<Command> commands;
  for (const UninstallValue& value : uninstallValues(dest, facts)) {
    Command command;
    command.program = "reg.exe";
    command.arguments = {"add", kUninstallKey, "/v", value.name, "/t", TypeName(value.type), "/d", value.data, "/f"};
    command.time_limit = kRegTimeLimit;
    Hide(command);
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace molvera

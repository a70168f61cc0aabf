#include "common/file_holders.h"

#include "common/ascii.h"

namespace molvera {

std::string ShownProgram(const std::string& name, const std::string& image_file) {
  if (name.empty() || AsciiEqualsIgnoringCase(name, image_file)) return image_file;
  if (image_file.empty()) return name;
  return name + " (" + image_file + ")";
}

std::string HolderLine(const std::vector<std::string>& programs) {
  if (programs.empty()) return "";
  std::string line = programs.size() == 1 ? "\nLo tiene abierto: " : "\nLo tienen abierto: ";
  for (size_t i = 0; i < programs.size(); ++i) line += (i == 0 ? "" : ", ") + programs[i];
  return line + ".";
}

}  // namespace molvera

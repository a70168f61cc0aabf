#include "common/process_command_line.h"

namespace molvera {

std::string QuoteArgument(std::string_view argument) {
  bool enclose = argument.empty() || argument.find_first_of(" \t\n\v") != std::string_view::npos;
  if (!enclose && argument.find('"') == std::string_view::npos) return std::string(argument);

  std::string quoted;
  quoted.reserve(argument.size() + 2);
  if (enclose) quoted += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes and \" give n backslashes and a literal quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote would escape it: double them.
  quoted.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) quoted += '"';
  return quoted;
}

std::string BuildCommandLine(std::string_view program_path, const std::vector<std::string>& arguments) {
  std::string line;
  line += '"';
  line += program_path;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += QuoteArgument(argument);
  }
  return line;
}

}  // namespace molvera

#include "tests/support/process_command_line_reference.h"

#include <random>

namespace molvera::testing_support {

std::vector<std::string> SplitArguments(std::string_view line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    size_t backslashes = 0;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes is a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        backslashes = 0;
        continue;
      }
      argument.append(backslashes, '\\');
      backslashes = 0;
      if (blank(c) && !quoted) break;
      argument += c;
    }
    argument.append(backslashes, '\\');
    arguments.push_back(argument);
  }
  return arguments;
}

std::vector<std::string> GeneratedArguments(unsigned seed, size_t count, size_t max_length) {
  static const std::vector<std::string> kPieces = {"a", "Z", " ", "\t", "\\", "\\", "\"", "\"", "\n", "\r\n", "\v",
                                                   "é", "ñ", "→", "·",  "'",  "=",  ";",  "%",  "^",  "&"};
  std::mt19937 random(seed);
  std::vector<std::string> arguments;
  for (size_t n = 0; n < count; ++n) {
    size_t length = std::uniform_int_distribution<size_t>(0, max_length)(random);
    std::string argument;
    for (size_t k = 0; k < length; ++k) {
      argument += kPieces[std::uniform_int_distribution<size_t>(0, kPieces.size() - 1)(random)];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace molvera::testing_support

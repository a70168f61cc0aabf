#include "installer/one_line.h"

namespace molvera {

std::string oneLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 16);
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;  // the LF follows
    if (c == '\n' || c == '\r') {
      line += " | ";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace molvera

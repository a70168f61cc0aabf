#include "common/format.h"

namespace molvera {

void FormatArg::AppendTo(std::string& out) const {
  if (is_number_) {
    out += std::to_string(number_);
  } else {
    out.append(text_);
  }
}

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb != 's' && verb != 'd' && verb != 'v') {
      out += '%';
      out += verb;
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(FALTA)";
      continue;
    }
    (next++)->AppendTo(out);
  }
  return out;
}

}  // namespace molvera

// Folding a multi-line message into one log line.
#pragma once

#include <string>
#include <string_view>

namespace molvera {

// Every line break becomes " | ", so that a message keeps to one line of the
// log. A CR LF pair (as child programs print them) counts as one break and a
// lone CR as one too: either would otherwise end the line in a text viewer.
std::string oneLine(std::string_view message);

}  // namespace molvera

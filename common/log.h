// The append-only log in <DataDir>\logs. Logging never fails the caller:
// every error (folder, open, write, close) is swallowed.
#pragma once

#include <string>
#include <string_view>

#include "common/format.h"

namespace molvera {

// "YYYY-MM-DD HH:MM:SS" of the current local time.
std::string LocalTimestamp();

// Appends "<timestamp>  <message>\r\n" to the log file name, in one write;
// the file is opened and closed for this line alone. The message is written
// unchanged, line breaks included.
void AppendLogLine(std::string_view name, std::string_view message);

// Every line break becomes " | ", so that a message keeps to one line of the
// log. A CR LF pair (as child programs print them) counts as one break and a
// lone CR as one too: either would otherwise end the line in a text viewer.
std::string OneLine(std::string_view message);

template <typename... Args>
void Logf(std::string_view name, std::string_view format, const Args&... args) {
  AppendLogLine(name, Format(format, args...));
}

}  // namespace molvera

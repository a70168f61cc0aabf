#include "common/log.h"

#include <cstdio>
#include <ctime>

#include "common/file_system.h"
#include "common/folders.h"
#include "common/path.h"

namespace molvera {

std::string LocalTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void AppendLogLine(std::string_view name, std::string_view message) {
  const std::string data = DataDir();
  std::string logs = JoinPath({data, "logs"});
  (void)fs::CreateDirectories(logs);  // a failure shows up as a failed hold below

  // The data folder and its logs folder held while the line is written, and
  // neither a link (a junction would send the line, written elevated
  // perhaps, wherever it leads), as the install folders are.
  Result<fs::HeldFolder> held_data = fs::HoldFolder(data, nullptr);
  if (!held_data) return;
  Result<fs::HeldFolder> held_logs = fs::HoldFolder(logs, &*held_data);
  if (!held_logs) return;

  Result<fs::File> file = fs::OpenAppend(JoinPath({logs, name}));
  if (!file) return;

  std::string line = LocalTimestamp();
  line += "  ";
  line.append(message);
  line += "\r\n";
  (void)file->Write(line.data(), line.size());
  (void)file->Close();
}

std::string OneLine(std::string_view message) {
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

// A stand-in for the product's print bridge as Node.js runs it, copied into
// the install folder (node\node.exe) by the tests: it serves the bridge's
// status on 127.0.0.1:9191 and, asked to shut down, drains before it ends,
// as a Node http server does that still has connections open.
//   node.exe <linger ms, or -1 for never> <close|503>
//     close: the port closes at once, the process lives on for the linger time
//     503:   the port stays open answering /status with 503, for the linger time
// It writes "ready" into the file MOLVERA_FAKE_NODE_RECORD (when set) once it
// listens, and "ended" just before it ends.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/fake_bridge_server.h"

namespace {

using namespace std::chrono_literals;
using molvera::testing_support::FakeBridgeServer;
using molvera::testing_support::RecordedRequest;
using molvera::testing_support::ScriptedAnswer;

const std::string kStatusBody = "{\"service\":\"KALDEN Print Bridge\",\"version\":\"3.1.0\"}";

void Note(const char* what) {
  const char* record = std::getenv("MOLVERA_FAKE_NODE_RECORD");
  if (!record || !*record) return;
  HANDLE file = CreateFileA(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  std::string line = std::string(what) + "\r\n";
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const long linger_ms = std::strtol(argv[1], nullptr, 10);
  const bool drains_with_503 = std::strcmp(argv[2], "503") == 0;
  std::atomic<bool> asked{false};

  FakeBridgeServer server(9191, [&](const RecordedRequest& request, size_t) {
    if (request.method == "POST" && request.path == "/shutdown") {
      ScriptedAnswer answer{.bytes = FakeBridgeServer::Answer(200, "{\"ok\":true}")};
      if (!drains_with_503) answer.stop_after = 0ms;
      asked = true;
      return answer;
    }
    if (asked) return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(503, "{\"estado\":\"cerrando\"}")};
    return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(200, kStatusBody)};
  });
  if (!server.listening()) return 3;
  Note("ready");

  while (!asked) Sleep(10);
  if (linger_ms < 0) {
    for (;;) Sleep(1000);
  }
  Sleep(static_cast<DWORD>(linger_ms));
  server.Stop();
  Note("ended");
  return 0;
}

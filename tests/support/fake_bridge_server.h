// A scripted HTTP server standing in for the print bridge (or for whatever
// else holds its port) on 127.0.0.1. It answers every request as the test's
// script says, keeps connections open between requests unless told to close
// them, and records every request it read with the time it arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_socket.h"

namespace molvera::testing_support {

using TestClock = std::chrono::steady_clock;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string head;  // request line and header fields, as received
  std::string body;
  TestClock::time_point at;  // when the whole request had arrived
};

struct ScriptedAnswer {
  std::string bytes;                        // written back as they are
  std::chrono::milliseconds delay{0};       // before the first byte
  std::chrono::milliseconds trickle{0};     // between single bytes; 0 sends at once
  size_t trickle_from = 0;                  // bytes sent at once before the trickle starts
  bool silent = false;                      // never answer (until the server stops)
  bool close = false;                       // close the connection afterwards
  // The service goes away this long after the answer was sent (0: before the
  // client can ask again): the port then refuses connections and every open
  // connection is closed unanswered.
  std::optional<std::chrono::milliseconds> stop_after;
};

// Decides the answer to the request with the given index (0 for the first).
using Script = std::function<ScriptedAnswer(const RecordedRequest&, size_t index)>;

class FakeBridgeServer {
 public:
  FakeBridgeServer(int port, Script script);
  ~FakeBridgeServer();
  FakeBridgeServer(const FakeBridgeServer&) = delete;
  FakeBridgeServer& operator=(const FakeBridgeServer&) = delete;

  // False when the port could not be taken; error() says why.
  bool listening() const { return listening_; }
  const std::string& error() const { return error_; }

  // Ends the service now (as stop_after does) and waits for its threads.
  void Stop();

  // Whether the service has gone away (stop_after or Stop).
  bool gone() const { return gone_; }

  std::vector<RecordedRequest> requests() const;
  // "GET /status, POST /shutdown, ..." in the order of arrival.
  std::string sequence() const;

  // A complete answer: status line, Content-Length and the extra header lines
  // (each ending in "\r\n"), then the body.
  static std::string Answer(int status, const std::string& body, const std::string& extra_headers = "");

 private:
  void acceptLoop();
  void serve(SocketHandle connection);
  // Sends an answer as scripted; false when the connection is to end.
  bool send(SocketHandle connection, const ScriptedAnswer& answer);
  // Sleeps for up to the given time; false if the service ended meanwhile.
  bool pause(std::chrono::milliseconds time);
  // Asks the accept loop to close the listener and waits until it has.
  void goAway();

  Script script_;
  SocketHandle listener_ = kNoSocket;
  bool listening_ = false;
  std::string error_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<TestClock::time_point> stop_at_;
  std::optional<TestClock::time_point> gone_at_;  // when the listener was closed
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace molvera::testing_support

// A TCP connection to an IPv4 address: the transport of the bridge client.
// The socket is non-blocking and every call that waits does so only until
// the caller's deadline; there are no threads. Winsock on Windows
// (tcp_connection_windows.cpp), POSIX sockets natively
// (tcp_connection_posix.cpp).
//
// Hosts are IPv4 literals ("127.0.0.1") only: no name is ever resolved, so
// no name service is asked and nothing can wait on one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace molvera {

using SteadyClock = std::chrono::steady_clock;

class TcpConnection {
 public:
  // Connects to host:port. Fails when host is not an IPv4 literal, when the
  // peer refuses, or when the deadline comes first.
  static Result<TcpConnection> Open(const std::string& host, int port, SteadyClock::time_point deadline);

  TcpConnection(TcpConnection&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = std::exchange(other.socket_, kNoSocket);
    }
    return *this;
  }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() { close(); }

  // Sends all of data, or fails (also when the deadline comes first).
  Status SendAll(std::string_view data, SteadyClock::time_point deadline);

  // Receives up to size (> 0) bytes, waiting until the deadline for the
  // first of them: how many came, 0 once the peer has closed its side. Once
  // the deadline has passed nothing more is received.
  Result<size_t> Receive(char* buffer, size_t size, SteadyClock::time_point deadline);

 private:
  // A file descriptor, or a Winsock SOCKET (INVALID_SOCKET is -1 here too).
  using NativeSocket = intptr_t;
  static constexpr NativeSocket kNoSocket = -1;

  explicit TcpConnection(NativeSocket socket) : socket_(socket) {}
  void close();

  NativeSocket socket_;
};

}  // namespace molvera

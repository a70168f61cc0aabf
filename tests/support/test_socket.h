// The few socket calls the test servers need, over POSIX sockets natively and
// Winsock on Windows. IPv4 loopback only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace molvera::testing_support {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A socket listening on 127.0.0.1:port, or kNoSocket with the reason in error.
SocketHandle ListenOnLoopback(int port, std::string& error);

// Waits up to timeout_ms for data (or a connection) on s: 1 ready, 0 timed
// out, -1 failed.
int WaitReadable(SocketHandle s, int timeout_ms);

// The next connection of a listening socket, or kNoSocket.
SocketHandle AcceptConnection(SocketHandle listener);

// Bytes received (> 0), 0 when the peer closed, < 0 on an error.
long ReceiveSome(SocketHandle s, char* buffer, size_t size);

// False when the peer went away before everything was sent.
bool SendAll(SocketHandle s, std::string_view data);

void CloseSocket(SocketHandle s);

}  // namespace molvera::testing_support

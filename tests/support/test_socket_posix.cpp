#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_socket.h"

namespace molvera::testing_support {

SocketHandle ListenOnLoopback(int port, std::string& error) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = std::strerror(errno);
    return kNoSocket;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0) {
    error = std::strerror(errno);
    ::close(s);
    return kNoSocket;
  }
  return s;
}

int WaitReadable(SocketHandle s, int timeout_ms) {
  pollfd entry{static_cast<int>(s), POLLIN, 0};
  int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

SocketHandle AcceptConnection(SocketHandle listener) {
  int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? kNoSocket : s;
}

long ReceiveSome(SocketHandle s, char* buffer, size_t size) {
  return static_cast<long>(::recv(static_cast<int>(s), buffer, size, 0));
}

bool SendAll(SocketHandle s, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

}  // namespace molvera::testing_support

#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/system_error_windows.h"
#include "tests/support/test_socket.h"

namespace molvera::testing_support {
namespace {

// Winsock is started once for the test process and left running.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Raw(SocketHandle s) { return s == kNoSocket ? INVALID_SOCKET : static_cast<SOCKET>(s); }
SocketHandle Wrap(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s); }

}  // namespace

SocketHandle ListenOnLoopback(int port, std::string& error) {
  if (!StartWinsock()) {
    error = "WSAStartup";
    return kNoSocket;
  }
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
    return kNoSocket;
  }
  // Under Wine a port with connections in TIME_WAIT cannot be bound again
  // without it (Windows itself does not need it).
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0) {
    error = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
    ::closesocket(s);
    return kNoSocket;
  }
  return Wrap(s);
}

int WaitReadable(SocketHandle s, int timeout_ms) {
  WSAPOLLFD entry{Raw(s), POLLRDNORM, 0};
  int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

SocketHandle AcceptConnection(SocketHandle listener) { return Wrap(::accept(Raw(listener), nullptr, nullptr)); }

long ReceiveSome(SocketHandle s, char* buffer, size_t size) {
  int got = ::recv(Raw(s), buffer, static_cast<int>(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

bool SendAll(SocketHandle s, std::string_view data) {
  while (!data.empty()) {
    int sent = ::send(Raw(s), data.data(), static_cast<int>(data.size()), 0);
    if (sent == SOCKET_ERROR || sent == 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) ::closesocket(Raw(s));
}

}  // namespace molvera::testing_support

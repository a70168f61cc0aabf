// POSIX side of tcp_connection.h (native test build).
#include "common/tcp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace molvera {
namespace {

enum class Wait { kReady, kTimedOut, kFailed };

// Waits for events on fd until the deadline. kFailed leaves the error in errno.
Wait WaitFor(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    // Rounded up, so that a wait never ends before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Rounding up means only a deadline already reached gives 0 or less; 0.2 ms left becomes a 1
    // ms poll.
    if (left <= 0) return Wait::kTimedOut;
    pollfd entry{fd, events, 0};
    // A poll that times out or is interrupted loops back and recomputes what is left, so the total
    // wait follows the deadline and does not restart.
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return Wait::kReady;
    // EINTR retries; any other failure ends the wait with errno intact.
    if (ready < 0 && errno != EINTR) return Wait::kFailed;
  }
}

std::string Reason(int code) { return std::strerror(code); }

// Owns a descriptor until it is handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor on, so the destructor no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Result<TcpConnection> TcpConnection::Open(const std::string& host, int port, SteadyClock::time_point deadline) {
  const std::string where = Format("%s:%d", host, port);
  auto failed = [&](const std::string& reason) { return Error{Format("no se pudo conectar con %s: %s", where, reason)}; };
  // Checked before the uint16_t cast below, which would otherwise wrap, for example 65536 to 0.
  if (port <= 0 || port > 65535) return failed("puerto inválido");
  in_addr address{};
  // inet_pton accepts only dotted-quad IPv4, so a name such as localhost fails here without any
  // lookup.
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return failed("no es una dirección IPv4");

  // Non-blocking from the start, so connect returns at once; CLOEXEC keeps the socket out of child
  // processes.
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return failed(Reason(errno));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = address;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    // EINPROGRESS is the usual answer of a non-blocking connect. Writability then means the
    // attempt has finished, whether it succeeded or not.
    if (errno != EINPROGRESS) return failed(Reason(errno));
    switch (WaitFor(socket.get(), POLLOUT, deadline)) {
      case Wait::kTimedOut:
        return failed("tiempo de espera agotado");
      case Wait::kFailed:
        return failed(Reason(errno));
      case Wait::kReady:
        break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the connect outcome, for example ECONNREFUSED when the peer refused; if
    // getsockopt itself fails, its errno is given as the reason.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return failed(Reason(error));
  }
  // Ownership passes to the connection only here; every earlier return closes the socket through
  // Descriptor.
  return TcpConnection(socket.release());
}

void TcpConnection::close() {
  // The reset makes a second close, as from the destructor after a move, do nothing.
  if (socket_ != kNoSocket) ::close(static_cast<int>(socket_));
  socket_ = kNoSocket;
}

Status TcpConnection::SendAll(std::string_view data, SteadyClock::time_point deadline) {
  const int fd = static_cast<int>(socket_);
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE. A partial send trims
    // data and loops: 10 bytes sent of 25 leaves 15.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    int code = errno;
    if (sent < 0 && code == EINTR) continue;
    // The send buffer is full: wait for room until the deadline, then try again.
    if (sent < 0 && (code == EAGAIN || code == EWOULDBLOCK)) {
      Wait wait = WaitFor(fd, POLLOUT, deadline);
      if (wait == Wait::kReady) continue;
      if (wait == Wait::kTimedOut) return Fail("no se pudieron enviar los datos: tiempo de espera agotado");
      // A failed poll reports poll's error in place of the send's.
      code = errno;
    }
    return Fail("no se pudieron enviar los datos: " + Reason(code));
  }
  return Ok();
}

Result<size_t> TcpConnection::Receive(char* buffer, size_t size, SteadyClock::time_point deadline) {
  const int fd = static_cast<int>(socket_);
  for (;;) {
    // Checked before every attempt, so even data already waiting is not read once the deadline has
    // passed.
    if (SteadyClock::now() >= deadline) return Error{"no se recibieron los datos: tiempo de espera agotado"};
    ssize_t got = ::recv(fd, buffer, size, 0);
    // 0 means the peer closed its side; any positive count is returned at once, without waiting to
    // fill size.
    if (got >= 0) return static_cast<size_t>(got);
    int code = errno;
    if (code == EINTR) continue;
    // Nothing has arrived yet: wait until the socket is readable, then call recv again.
    if (code == EAGAIN || code == EWOULDBLOCK) {
      Wait wait = WaitFor(fd, POLLIN, deadline);
      if (wait == Wait::kReady) continue;
      if (wait == Wait::kTimedOut) return Error{"no se recibieron los datos: tiempo de espera agotado"};
      code = errno;
    }
    return Error{"no se recibieron los datos: " + Reason(code)};
  }
}

}  // namespace molvera

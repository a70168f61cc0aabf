// The native build's client: HTTP/1.1 over a non-blocking socket, every wait
// measured against the request's one deadline. A connection serves a single
// request; nothing is read from the environment (no proxy variables).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/http_client.h"
#include "common/http_response_parser.h"

namespace molvera {
namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string SystemText(int code) { return std::strerror(code); }

// Milliseconds left until deadline, rounded up so that a wait never ends early.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline: true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, left);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Result<in_addr> Resolve(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0 || !found) return Error{Format("no se encontró el equipo %s: %s", host, ::gai_strerror(code))};
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

class PosixHttpClient final : public HttpClient {
 public:
  explicit PosixHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<HttpResponse> Get(std::string_view url, size_t max_body) override { return request("GET", url, max_body); }
  Result<HttpResponse> Post(std::string_view url) override { return request("POST", url, 0); }

 private:
  Result<HttpResponse> request(const char* method, std::string_view url, size_t max_body) {
    const Clock::time_point deadline = Clock::now() + limit_;
    Result<HttpUrl> parts = ParseHttpUrl(url);
    if (!parts) return parts.error();
    const std::string where = Format("%s:%d", parts->host, parts->port);
    auto timedOut = [&] { return Error{Format("%s %s: tiempo de espera agotado", method, std::string(url))}; };

    Result<in_addr> address = Resolve(parts->host);
    if (!address) return address.error();
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return Error{"no se pudo crear el socket: " + SystemText(errno)};

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(parts->port));
    peer.sin_addr = *address;
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      if (errno != EINPROGRESS) return Error{Format("no se pudo conectar con %s: %s", where, SystemText(errno))};
      if (!WaitFor(socket.get(), POLLOUT, deadline)) return timedOut();
      int code = 0;
      socklen_t size = sizeof code;
      if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
      if (code != 0) return Error{Format("no se pudo conectar con %s: %s", where, SystemText(code))};
    }

    std::string text = Format("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: InstaladorMolvera\r\n", method,
                              parts->path, where);
    if (std::string_view(method) == "POST") text += "Content-Length: 0\r\n";
    text += "\r\n";
    for (std::string_view rest = text; !rest.empty();) {
      ssize_t sent = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        rest.remove_prefix(static_cast<size_t>(sent));
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!WaitFor(socket.get(), POLLOUT, deadline)) return timedOut();
      } else {
        return Error{Format("no se pudo enviar a %s: %s", where, SystemText(errno))};
      }
    }

    HttpResponseParser parser(max_body);
    Status failure;  // what ended the reading early, if anything did
    char buffer[4096];
    while (!parser.complete()) {
      ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        Result<size_t> used = parser.Feed(std::string_view(buffer, static_cast<size_t>(got)));
        if (!used) {
          failure = used.error();
          break;
        }
      } else if (got == 0) {
        failure = parser.FinishAtEof();
        break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (!WaitFor(socket.get(), POLLIN, deadline)) {
          failure = timedOut();
          break;
        }
      } else {
        failure = Error{Format("no se pudo leer de %s: %s", where, SystemText(errno))};
        break;
      }
    }
    // Once the headers are in there is a response; the body is what arrived.
    if (!parser.headers_complete()) {
      if (!failure.ok()) return failure.error();
      return Error{Format("%s %s: respuesta incompleta", method, std::string(url))};
    }
    return HttpResponse{parser.status(), std::move(parser.body())};
  }

  const std::chrono::milliseconds limit_;
};

PosixHttpClient shared_client(kHttpRequestLimit);

}  // namespace

HttpClient& SharedHttpClient() { return shared_client; }

}  // namespace molvera

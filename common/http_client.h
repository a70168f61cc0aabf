// The HTTP/1.1 client the installer talks to the print bridge with. One
// client serves the whole process; each request has one overall time limit
// covering connecting, sending, waiting for the headers and reading the body,
// and no proxy of any kind is consulted. Each request has a connection of its
// own, and the host of a URL must be an IPv4 literal (the bridge's is
// 127.0.0.1): names are not resolved.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace molvera {

struct HttpResponse {
  int status = 0;
  // As much of the body as was read: it stops at the cap, at the end of the
  // body, at the time limit or at a read error, whichever comes first.
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET url, keeping at most max_body bytes of the body. An error only when
  // no response (status line and headers) arrived within the limit.
  virtual Result<HttpResponse> Get(std::string_view url, size_t max_body) = 0;

  // POST url with an empty body (Content-Length: 0, no content type). The
  // response's body is closed unread.
  virtual Result<HttpResponse> Post(std::string_view url) = 0;
};

// The limit of every request of the shared client.
inline constexpr std::chrono::milliseconds kHttpRequestLimit{1200};

// The client shared by the process; it exists from program start and is
// never replaced.
HttpClient& SharedHttpClient();

// The parts of a plain "http://host[:port]/path" address. Any host is
// accepted here; requests refuse one that is not an IPv4 literal.
struct HttpUrl {
  std::string host;
  int port = 80;
  std::string path;  // from the first "/" on, "/" when absent
};
Result<HttpUrl> ParseHttpUrl(std::string_view url);

}  // namespace molvera

// The bridge client, the same for both builds: HTTP/1.1 over a TcpConnection
// of its own for each request, with the response parser of
// http_response_parser.h. The connection is closed when the request ends and
// the server is told so ("Connection: close"), so nothing of one request is
// left for the next. No proxy is ever consulted: the client connects to the
// address of the URL and nowhere else.
#include "common/http_client.h"

#include "common/format.h"
#include "common/http_response_parser.h"
#include "common/tcp_connection.h"

namespace molvera {
namespace {

std::string RequestText(std::string_view method, const HttpUrl& url) {
  std::string text = Format("%s %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: InstaladorMolvera\r\nConnection: close\r\n",
                            method, url.path, url.host, url.port);
  if (method == "POST") text += "Content-Length: 0\r\n";
  text += "\r\n";
  return text;
}

class SocketHttpClient final : public HttpClient {
 public:
  explicit SocketHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<HttpResponse> Get(std::string_view url, size_t max_body) override { return request("GET", url, max_body); }
  Result<HttpResponse> Post(std::string_view url) override { return request("POST", url, 0); }

 private:
  Result<HttpResponse> request(std::string_view method, std::string_view url, size_t max_body) const {
    // One deadline for connecting, sending, the headers and the body.
    const SteadyClock::time_point deadline = SteadyClock::now() + limit_;
    Result<HttpUrl> parts = ParseHttpUrl(url);
    if (!parts) return parts.error();
    auto failed = [&](const Error& error) { return Error{Format("%s %s: %s", method, url, error.message)}; };

    Result<TcpConnection> connection = TcpConnection::Open(parts->host, parts->port, deadline);
    if (!connection) return failed(connection.error());
    if (Status sent = connection->SendAll(RequestText(method, *parts), deadline); !sent.ok()) {
      return failed(sent.error());
    }

    HttpResponseParser parser(max_body);
    Status ended;  // what ended the reading early, if anything did
    char buffer[4096];
    while (!parser.complete()) {
      Result<size_t> got = connection->Receive(buffer, sizeof buffer, deadline);
      if (!got) {
        ended = got.error();
        break;
      }
      if (*got == 0) {
        ended = parser.FinishAtEof();
        break;
      }
      if (Result<size_t> used = parser.Feed(std::string_view(buffer, *got)); !used) {
        ended = used.error();
        break;
      }
    }
    // Once the headers are in there is a response; its body is what arrived.
    if (!parser.headers_complete()) return failed(ended.ok() ? Error{"respuesta incompleta"} : ended.error());
    return HttpResponse{parser.status(), std::move(parser.body())};
  }

  const std::chrono::milliseconds limit_;
};

SocketHttpClient shared_client(kHttpRequestLimit);

}  // namespace

HttpClient& SharedHttpClient() { return shared_client; }

Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  Error invalid{"dirección HTTP inválida: " + std::string(url)};
  if (url.substr(0, kScheme.size()) != kScheme) return invalid;
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  HttpUrl parts;
  parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.find_first_of("@[]") != std::string_view::npos) return invalid;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return invalid;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return invalid;
      value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535) return invalid;
    parts.port = value;
  }
  for (char c : parts.path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid;
  }
  parts.host = std::string(host);
  return parts;
}

}  // namespace molvera

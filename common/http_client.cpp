#include "common/http_client.h"

namespace molvera {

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

// libFuzzer target for the bridge client's response handling: status line,
// header fields, Content-Length, chunked and close-delimited bodies, the
// body cap. The first input byte picks the cap and the size of the pieces
// the rest is fed in; the same bytes fed whole must give the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/http_response_parser.h"

namespace {

struct Outcome {
  bool error = false;
  bool headers = false;
  bool complete = false;
  bool truncated = false;
  int status = 0;
  std::string body;
  size_t consumed = 0;
};

Outcome Run(std::string_view input, size_t cap, size_t piece, bool eof) {
  molvera::HttpResponseParser parser(cap);
  Outcome outcome;
  while (!input.empty() && !parser.complete()) {
    size_t size = piece == 0 ? input.size() : std::min(piece, input.size());
    molvera::Result<size_t> used = parser.Feed(input.substr(0, size));
    if (!used) {
      outcome.error = true;
      return outcome;
    }
    if (*used > size || (*used < size && !parser.complete())) std::abort();
    outcome.consumed += *used;
    input.remove_prefix(*used);
    if (parser.body().size() > cap) std::abort();
  }
  if (eof && !parser.FinishAtEof().ok()) outcome.error = true;
  outcome.headers = parser.headers_complete();
  outcome.complete = parser.complete();
  outcome.truncated = parser.truncated();
  outcome.status = parser.status();
  outcome.body = parser.body();
  if (outcome.headers && (outcome.status < 100 || outcome.status > 999)) std::abort();
  if (outcome.truncated && !outcome.complete) std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr size_t kCaps[] = {4096, 0, 1, 19, 4096, 64, 4096, 100000};
  const size_t cap = kCaps[data[0] & 7];
  const size_t piece = (data[0] >> 3) & 15;  // 0: all at once
  const bool eof = (data[0] & 0x80) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  Outcome whole = Run(input, cap, 0, eof);
  Outcome pieces = Run(input, cap, piece == 0 ? 1 : piece, eof);
  if (whole.error != pieces.error) std::abort();
  if (whole.error) return 0;
  if (whole.headers != pieces.headers || whole.complete != pieces.complete || whole.truncated != pieces.truncated ||
      whole.status != pieces.status || whole.body != pieces.body || whole.consumed != pieces.consumed) {
    std::abort();
  }
  return 0;
}

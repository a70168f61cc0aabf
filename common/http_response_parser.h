// An incremental parser for one HTTP/1.1 response as it arrives from a
// socket: status line, header fields, and a body framed by Content-Length,
// by the chunked transfer coding, or by the end of the connection. The body
// kept is capped; once the cap is reached the response counts as read.
// Portable and allocation-bounded, so that it can be fed hostile bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace molvera {

class HttpResponseParser {
 public:
  // The longest status line plus header section accepted (1xx answers included).
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  // body_cap: the most body bytes kept; reading ends when that many arrived.
  // head_request: the answer to HEAD has no body whatever its headers say.
  explicit HttpResponseParser(size_t body_cap, bool head_request = false);

  // Feeds the next bytes received. Returns how many were consumed (fewer than
  // given only once the response is complete: the rest belongs to the next
  // response on the connection, or is beyond the cap) or the error that makes
  // the bytes not an HTTP response.
  Result<size_t> Feed(std::string_view data);

  // The peer closed the connection. Completes a body that runs to the end of
  // the connection; anywhere else the response is cut short (an error).
  Status FinishAtEof();

  // The status line and every header field are in: status() is known.
  bool headers_complete() const { return state_ > State::kHeaders; }
  // Nothing more is to be read for this response (end of body or cap).
  bool complete() const { return state_ == State::kDone; }
  // The body stopped at the cap, not at its end.
  bool truncated() const { return truncated_; }

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  // The server asked to close the connection after this response (or the
  // body runs to the end of the connection): it cannot be reused.
  bool connection_close() const { return connection_close_; }

 private:
  enum class State {
    kStatusLine,
    kHeaders,
    kBodyLength,
    kBodyUntilEof,
    kChunkSize,
    kChunkData,
    kChunkDataEnd,
    kTrailers,
    kDone,
  };

  // Takes one line (without its CR LF) out of the bytes buffered and fed.
  // Returns false when the line is not complete yet.
  bool takeLine(std::string_view data, size_t& used, std::string& line, Status& error);
  Status onStatusLine(std::string_view line);
  Status onHeaderLine(std::string_view line);
  Status onHeadersEnd();
  Status onChunkSizeLine(std::string_view line);
  void appendBody(std::string_view bytes);
  void finish() { state_ = State::kDone; }

  size_t body_cap_;
  bool head_request_;
  State state_ = State::kStatusLine;
  std::string line_;            // a partial line carried between feeds
  size_t header_bytes_ = 0;     // bytes of status lines and headers so far
  int status_ = 0;
  bool http10_ = false;
  bool chunked_ = false;
  bool transfer_coded_ = false;  // a coding other than a final chunked
  bool has_length_ = false;
  bool connection_close_ = false;
  bool truncated_ = false;
  uint64_t remaining_ = 0;      // of the body (Content-Length) or of the chunk
  std::string body_;
};

}  // namespace molvera

#include "common/http_response_parser.h"

#include <algorithm>

#include "common/ascii.h"

namespace molvera {

namespace {

constexpr size_t kMaxChunkLine = 4096;  // a chunk size with its extensions
constexpr uint64_t kMaxLength = uint64_t{1} << 62;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit(token) for each comma-separated, trimmed, non-empty element.
template <typename Visit>
void ForEachListElement(std::string_view list, Visit visit) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view element = Trim(list.substr(0, comma));
    if (!element.empty()) visit(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Status Invalid(const char* what) { return Fail(std::string("respuesta HTTP inválida (") + what + ")"); }

}  // namespace

HttpResponseParser::HttpResponseParser(size_t body_cap, bool head_request)
    : body_cap_(body_cap), head_request_(head_request) {}

bool HttpResponseParser::takeLine(std::string_view data, size_t& used, std::string& line, Status& error) {
  bool header_line = state_ == State::kStatusLine || state_ == State::kHeaders || state_ == State::kTrailers;
  size_t limit = header_line ? kMaxHeaderBytes - header_bytes_ : kMaxChunkLine;
  std::string_view rest = data.substr(used);
  size_t newline = rest.find('\n');
  size_t take = newline == std::string_view::npos ? rest.size() : newline + 1;
  if (line_.size() + take > limit) {
    error = header_line ? Fail("encabezados HTTP demasiado largos") : Invalid("tamaño de bloque");
    return false;
  }
  if (header_line) header_bytes_ += take;
  line_.append(rest.substr(0, take));
  used += take;
  if (newline == std::string_view::npos) return false;
  line_.pop_back();  // the line feed
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  line.swap(line_);
  line_.clear();
  return true;
}

Status HttpResponseParser::onStatusLine(std::string_view line) {
  // HTTP/1.x SP 3DIGIT [SP reason]
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[5] != '1' || line[6] != '.' || !IsDigit(line[7]) ||
      line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    return Invalid("línea de estado");
  }
  if (line[9] == '0') return Invalid("línea de estado");
  http10_ = line[7] == '0';
  status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  chunked_ = false;
  transfer_coded_ = false;
  has_length_ = false;
  connection_close_ = http10_;
  remaining_ = 0;
  state_ = State::kHeaders;
  return Ok();
}

Status HttpResponseParser::onHeaderLine(std::string_view line) {
  // A folded line continues the previous field; nothing here needs one, and
  // guessing at it could misread the framing.
  if (IsSpace(line.front())) return Invalid("encabezado");
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return Invalid("encabezado");
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (IsSpace(c) || static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return Invalid("encabezado");
  }
  std::string_view value = Trim(line.substr(colon + 1));

  if (AsciiEqualsIgnoringCase(name, "Content-Length")) {
    // A list of equal values is one length; differing ones are an attack on the framing.
    Status error;
    ForEachListElement(value, [&](std::string_view element) {
      uint64_t length = 0;
      for (char c : element) {
        if (!IsDigit(c) || length > kMaxLength / 10) {
          error = Invalid("Content-Length");
          return;
        }
        length = length * 10 + static_cast<uint64_t>(c - '0');
      }
      if (has_length_ && length != remaining_) error = Invalid("Content-Length");
      has_length_ = true;
      remaining_ = length;
    });
    if (!error.ok()) return error;
    if (!has_length_) return Invalid("Content-Length");
  } else if (AsciiEqualsIgnoringCase(name, "Transfer-Encoding")) {
    // Only a final "chunked" frames the body; any other coding runs to the end.
    ForEachListElement(value, [&](std::string_view coding) { chunked_ = AsciiEqualsIgnoringCase(coding, "chunked"); });
    if (!chunked_) transfer_coded_ = true;
  } else if (AsciiEqualsIgnoringCase(name, "Connection")) {
    ForEachListElement(value, [&](std::string_view option) {
      if (AsciiEqualsIgnoringCase(option, "close")) connection_close_ = true;
      if (http10_ && AsciiEqualsIgnoringCase(option, "keep-alive")) connection_close_ = false;
    });
  }
  return Ok();
}

Status HttpResponseParser::onHeadersEnd() {
  if (status_ >= 100 && status_ < 200 && status_ != 101) {
    // An interim answer: the real one follows on the same connection.
    state_ = State::kStatusLine;
    status_ = 0;
    return Ok();
  }
  if (head_request_ || status_ == 101 || status_ == 204 || status_ == 304) {
    finish();
    return Ok();
  }
  if (chunked_) {
    state_ = State::kChunkSize;
  } else if (transfer_coded_ || !has_length_) {
    state_ = State::kBodyUntilEof;
    connection_close_ = true;
  } else if (remaining_ == 0) {
    finish();
    return Ok();
  } else {
    state_ = State::kBodyLength;
  }
  if (body_cap_ == 0) {
    truncated_ = true;
    finish();
  }
  return Ok();
}

Status HttpResponseParser::onChunkSizeLine(std::string_view line) {
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
    if (size > (kMaxLength >> 4)) return Invalid("tamaño de bloque");
    size = (size << 4) | static_cast<uint64_t>(HexValue(line[i]));
  }
  if (i == 0) return Invalid("tamaño de bloque");
  std::string_view rest = Trim(line.substr(i));
  if (!rest.empty() && rest.front() != ';') return Invalid("tamaño de bloque");
  if (size == 0) {
    state_ = State::kTrailers;
    return Ok();
  }
  if (body_.size() >= body_cap_) {
    truncated_ = true;
    finish();
    return Ok();
  }
  remaining_ = size;
  state_ = State::kChunkData;
  return Ok();
}

Result<size_t> HttpResponseParser::Feed(std::string_view data) {
  size_t used = 0;
  std::string line;
  while (used < data.size() && state_ != State::kDone) {
    Status error;
    switch (state_) {
      case State::kStatusLine:
      case State::kHeaders:
      case State::kTrailers:
      case State::kChunkSize:
      case State::kChunkDataEnd: {
        State state = state_;
        if (!takeLine(data, used, line, error)) {
          if (!error.ok()) return error.error();
          return used;
        }
        if (state == State::kStatusLine) {
          error = onStatusLine(line);
        } else if (state == State::kHeaders) {
          error = line.empty() ? onHeadersEnd() : onHeaderLine(line);
        } else if (state == State::kTrailers) {
          if (line.empty()) finish();
        } else if (state == State::kChunkSize) {
          error = onChunkSizeLine(line);
        } else if (!line.empty()) {
          error = Invalid("fin de bloque");
        } else {
          state_ = State::kChunkSize;
        }
        if (!error.ok()) return error.error();
        break;
      }
      case State::kBodyLength:
      case State::kChunkData:
      case State::kBodyUntilEof: {
        size_t available = data.size() - used;
        bool until_eof = state_ == State::kBodyUntilEof;
        size_t wanted = until_eof ? available : static_cast<size_t>(std::min<uint64_t>(remaining_, available));
        size_t room = body_cap_ - body_.size();
        if (wanted > room || (room == 0 && wanted > 0)) {
          body_.append(data.substr(used, room));
          used += room;
          truncated_ = true;
          finish();
          break;
        }
        body_.append(data.substr(used, wanted));
        used += wanted;
        if (until_eof) break;
        remaining_ -= wanted;
        if (remaining_ != 0) {
          // The cap reached with more to come ends the reading now.
          if (body_.size() == body_cap_) {
            truncated_ = true;
            finish();
          }
          break;
        }
        if (state_ == State::kBodyLength) {
          finish();
        } else {
          state_ = State::kChunkDataEnd;
        }
        break;
      }
      case State::kDone:
        break;
    }
  }
  return used;
}

Status HttpResponseParser::FinishAtEof() {
  if (state_ == State::kDone) return Ok();
  if (state_ == State::kBodyUntilEof) {
    finish();
    return Ok();
  }
  if (state_ == State::kStatusLine && header_bytes_ == 0) return Fail("la conexión se cerró sin respuesta");
  return Fail("la conexión se cerró antes de terminar la respuesta");
}

}  // namespace molvera

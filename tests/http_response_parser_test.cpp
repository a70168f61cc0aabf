#include "common/http_response_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace molvera {
namespace {

enum class Outcome { kComplete, kIncomplete, kError };

struct ParseCase {
  const char* name;
  std::string raw;
  size_t cap;
  bool eof;  // the connection closes after the bytes
  Outcome outcome;
  int status = 0;
  std::string body = "";
  bool truncated = false;
  size_t leftover = 0;  // bytes not consumed (belonging to what follows)
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

struct Parsed {
  Outcome outcome;
  int status;
  std::string body;
  bool truncated;
  size_t consumed;
};

// Feeds raw in pieces of `step` bytes (0: all at once), stopping at the first error.
Parsed Parse(const ParseCase& c, size_t step) {
  HttpResponseParser parser(c.cap);
  size_t consumed = 0;
  std::string_view rest = c.raw;
  while (!rest.empty() && !parser.complete()) {
    size_t size = step == 0 ? rest.size() : std::min(step, rest.size());
    Result<size_t> used = parser.Feed(rest.substr(0, size));
    if (!used.ok()) return {Outcome::kError, parser.status(), parser.body(), parser.truncated(), consumed};
    EXPECT_LE(*used, size);
    if (*used < size) {
      EXPECT_TRUE(parser.complete());
    }
    consumed += *used;
    rest.remove_prefix(*used);
    if (*used < size) break;
  }
  if (c.eof && !parser.FinishAtEof().ok()) return {Outcome::kError, parser.status(), parser.body(), parser.truncated(), consumed};
  return {parser.complete() ? Outcome::kComplete : Outcome::kIncomplete, parser.status(), parser.body(),
          parser.truncated(), consumed};
}

class HttpResponseParserTest : public testing::TestWithParam<ParseCase> {};

TEST_P(HttpResponseParserTest, ParsesTheSameInAnyPieces) {
  const ParseCase& c = GetParam();
  for (size_t step : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
    SCOPED_TRACE(testing::Message() << "fed in pieces of " << step);
    Parsed parsed = Parse(c, step);
    ASSERT_EQ(parsed.outcome, c.outcome);
    if (c.outcome == Outcome::kError) continue;
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.body, c.body);
    EXPECT_EQ(parsed.truncated, c.truncated);
    if (c.outcome == Outcome::kComplete) {
      EXPECT_EQ(c.raw.size() - parsed.consumed, c.leftover);
    }
  }
}

const std::string kMarker = "KALDEN Print Bridge";

INSTANTIATE_TEST_SUITE_P(
    Shapes, HttpResponseParserTest,
    testing::Values(
        ParseCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 4096, false,
                  Outcome::kComplete, 200, "hello"},
        ParseCase{"ContentLengthNextResponseLeftOver", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", 4096,
                  false, Outcome::kComplete, 200, "ok", false, 8},
        ParseCase{"BareLineFeeds", "HTTP/1.1 503 Busy\nContent-Length: 3\n\nabc", 4096, false, Outcome::kComplete, 503,
                  "abc"},
        ParseCase{"NoReasonPhrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 4096, false, Outcome::kComplete,
                  404},
        ParseCase{"HeaderNamesAnyCase", "HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:   3  \r\n\r\nxyz", 4096, false,
                  Outcome::kComplete, 200, "xyz"},
        ParseCase{"EqualLengthList", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nab", 4096, false,
                  Outcome::kComplete, 200, "ab"},
        ParseCase{"ShortBodyThenClose", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 4096, true,
                  Outcome::kError},
        ParseCase{"ShortBodyStillOpen", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 4096, false,
                  Outcome::kIncomplete, 200, "abc"},
        ParseCase{"Chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nKALDEN \r\nC;ext=1\r\nPrint Bridge\r\n"
                  "0\r\n\r\n",
                  4096, false, Outcome::kComplete, 200, kMarker},
        ParseCase{"ChunkedWithTrailers",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\na\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
                  4096, false, Outcome::kComplete, 200, "0123456789"},
        ParseCase{"ChunkedWinsOverLength",
                  "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                  4096, false, Outcome::kComplete, 200, "ok"},
        ParseCase{"ChunkedCutAtEof", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 4096, true,
                  Outcome::kError},
        ParseCase{"ChunkedBadSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", 4096, false,
                  Outcome::kError},
        ParseCase{"ChunkedHugeSize",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab\r\n", 4096, false,
                  Outcome::kError},
        ParseCase{"ChunkedMissingDataEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX\r\n",
                  4096, false, Outcome::kError},
        ParseCase{"ChunkedCapInsideChunk",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n0\r\n\r\n", 4, false,
                  Outcome::kComplete, 200, "abcd", true, 9},
        ParseCase{"ChunkedCapAtChunkEnd",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n", 4, false,
                  Outcome::kComplete, 200, "abcd", true, 9},
        ParseCase{"CloseDelimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kMarker, 4096, true,
                  Outcome::kComplete, 200, kMarker},
        ParseCase{"CloseDelimitedStillOpen", "HTTP/1.1 200 OK\r\n\r\nabc", 4096, false, Outcome::kIncomplete, 200,
                  "abc"},
        ParseCase{"Http10ReadsToEnd", "HTTP/1.0 200 OK\r\n\r\nold", 4096, true, Outcome::kComplete, 200, "old"},
        ParseCase{"UnknownCodingReadsToEnd", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", 4096, true,
                  Outcome::kComplete, 200, "zz"},
        ParseCase{"CapCutsLengthBody", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + std::string(4096, 'x'),
                  4096, false, Outcome::kComplete, 200, std::string(4096, 'x'), true},
        ParseCase{"CapEqualsLength", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 4, false,
                  Outcome::kComplete, 200, "abcd", false},
        ParseCase{"CapCutsCloseDelimited", "HTTP/1.1 200 OK\r\n\r\nabcdefgh", 4, false, Outcome::kComplete, 200,
                  "abcd", true, 4},
        ParseCase{"ZeroCapStopsAfterHeaders", "HTTP/1.1 202 Accepted\r\nContent-Length: 3\r\n\r\nbye", 0, false,
                  Outcome::kComplete, 202, "", true, 3},
        ParseCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", 4096, false, Outcome::kComplete, 204},
        ParseCase{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", 4096, false,
                  Outcome::kComplete, 304},
        ParseCase{"InterimAnswersSkipped",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\n"
                  "Content-Length: 2\r\n\r\nok",
                  4096, false, Outcome::kComplete, 200, "ok"},
        ParseCase{"HeadersCutAtEof", "HTTP/1.1 200 OK\r\nContent-Le", 4096, true, Outcome::kError},
        ParseCase{"NothingAtEof", "", 4096, true, Outcome::kError},
        ParseCase{"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n", 4096, false, Outcome::kError},
        ParseCase{"Http2Version", "HTTP/2.0 200 OK\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"TwoDigitStatus", "HTTP/1.1 20 OK\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"StatusBelow100", "HTTP/1.1 099 Odd\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"HugeLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 4096, false,
                  Outcome::kError},
        ParseCase{"DifferingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 4096,
                  false, Outcome::kError},
        ParseCase{"EmptyLength", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"FoldedHeader", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  folded\r\n\r\n", 4096, false, Outcome::kError},
        ParseCase{"SpaceBeforeColon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", 4096, false,
                  Outcome::kError},
        ParseCase{"HeadersTooLong",
                  "HTTP/1.1 200 OK\r\nX-Big: " + std::string(HttpResponseParser::kMaxHeaderBytes, 'a') + "\r\n\r\n",
                  4096, false, Outcome::kError},
        ParseCase{"EndlessInterimAnswers",
                  [] {
                    std::string raw;
                    while (raw.size() <= HttpResponseParser::kMaxHeaderBytes) raw += "HTTP/1.1 100 Continue\r\n\r\n";
                    return raw;
                  }(),
                  4096, false, Outcome::kError}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HttpResponseParserTest, ConnectionReuseSignals) {
  struct Case {
    const char* raw;
    bool close;
  };
  for (const Case& c : {Case{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
                        Case{"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 0\r\n\r\n", true},
                        Case{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", true},
                        Case{"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", false},
                        Case{"HTTP/1.1 200 OK\r\n\r\n", true}}) {
    HttpResponseParser parser(16);
    ASSERT_TRUE(parser.Feed(c.raw).ok()) << c.raw;
    EXPECT_TRUE(parser.headers_complete()) << c.raw;
    EXPECT_EQ(parser.connection_close(), c.close) << c.raw;
  }
}

TEST(HttpResponseParserTest, HeadAnswerHasNoBody) {
  HttpResponseParser parser(4096, /*head_request=*/true);
  ASSERT_TRUE(parser.Feed("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n").ok());
  EXPECT_TRUE(parser.complete());
  EXPECT_EQ(parser.body(), "");
}

}  // namespace
}  // namespace molvera

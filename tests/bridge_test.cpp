// The print-bridge control against a real HTTP server on the bridge's port,
// through the process's shared client, the one that ships: the same socket
// client natively and under Wine.
#include "common/bridge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "common/http_response_parser.h"
#include "tests/support/fake_bridge_server.h"
#include "tests/support/scoped_env.h"

namespace molvera {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeBridgeServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedAnswer;
using testing_support::Script;
using testing_support::TestClock;

// Slack over the request limit for a loaded machine; the limit itself is
// what is asserted.
constexpr auto kSlack = 600ms;

std::chrono::milliseconds Since(TestClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TestClock::now() - start);
}

// Passes every request on to the real client and notes "GET:200", "GET:x"
// (no response) or "POST:503" for each.
class RecordingClient final : public HttpClient {
 public:
  explicit RecordingClient(HttpClient& real) : real_(real) {}

  Result<HttpResponse> Get(std::string_view url, size_t max_body) override {
    urls_.emplace_back(url);
    return note("GET", real_.Get(url, max_body));
  }
  Result<HttpResponse> Post(std::string_view url) override {
    urls_.emplace_back(url);
    return note("POST", real_.Post(url));
  }

  const std::string& sequence() const { return sequence_; }
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  Result<HttpResponse> note(const char* method, Result<HttpResponse> response) {
    if (!sequence_.empty()) sequence_ += ' ';
    sequence_ += method;
    sequence_ += ':';
    sequence_ += response ? std::to_string(response->status) : "x";
    return response;
  }

  HttpClient& real_;
  std::string sequence_;
  std::vector<std::string> urls_;
};

// Sleeps for real and counts the pauses.
struct CountingSleeper {
  int pauses = 0;
  Sleeper hook() {
    return [this](std::chrono::milliseconds pause) {
      ++pauses;
      std::this_thread::sleep_for(pause);
    };
  }
};

std::string Repeat(const std::string& item, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += item;
  return text;
}

const std::string kStatusBody = "{\"service\":\"KALDEN Print Bridge\",\"version\":\"3.1.0\",\"printers\":[]}";

std::string StatusAnswer() { return FakeBridgeServer::Answer(200, kStatusBody, "Content-Type: application/json\r\n"); }

ScriptedAnswer Plain(std::string bytes) { return ScriptedAnswer{.bytes = std::move(bytes)}; }

// A bridge whose status answer is `status`. After the shutdown request it
// answers `probes_after_post` more status requests and then goes away before
// the next one; with -1 it never goes away.
Script Bridge(int probes_after_post, std::string status = StatusAnswer()) {
  auto posted = std::make_shared<bool>(false);
  auto probes = std::make_shared<int>(0);
  return [=](const RecordedRequest& request, size_t) {
    ScriptedAnswer answer;
    if (request.method == "POST") {
      *posted = true;
      answer = Plain(FakeBridgeServer::Answer(200, "{\"ok\":true}"));
      if (probes_after_post == 0) answer.stop_after = 0ms;
      return answer;
    }
    answer = Plain(status);
    if (*posted && probes_after_post > 0 && ++*probes == probes_after_post) answer.stop_after = 0ms;
    return answer;
  };
}

// A bridge that, once asked to shut down, answers its status with 503 while
// it drains (the process lives on; the port stays open).
Script DrainsWith503() {
  auto posted = std::make_shared<bool>(false);
  return [=](const RecordedRequest& request, size_t) {
    if (request.method == "POST") {
      *posted = true;
      return Plain(FakeBridgeServer::Answer(200, "{\"ok\":true}"));
    }
    return Plain(*posted ? FakeBridgeServer::Answer(503, kStatusBody) : StatusAnswer());
  };
}

// A status answer whose head and the first `at_once` body bytes come at
// once, the rest a byte every 100 ms.
ScriptedAnswer TrickledBody(const std::string& body, size_t at_once) {
  std::string bytes = FakeBridgeServer::Answer(200, body);
  return ScriptedAnswer{.bytes = bytes, .trickle = 100ms, .trickle_from = bytes.size() - body.size() + at_once};
}

Script Always(ScriptedAnswer answer) {
  return [answer](const RecordedRequest&, size_t) { return answer; };
}

struct StopCase {
  const char* name;
  Script script;                     // empty: nothing listens on the port
  std::string client_sequence;       // as the client saw it ("": not compared)
  std::string server_sequence;       // as the server recorded it ("": not compared)
  int min_pauses;
  int max_pauses;
  std::chrono::milliseconds at_least;  // bounds of the whole StopBridge
  std::chrono::milliseconds at_most;
  // Whether the bridge's processes are waited for: only once a recognised
  // bridge stopped answering.
  bool waits_for_processes = false;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }


// Notes each wait for the bridge's processes and what the client had seen by then.
struct RecordingWaiter {
  struct Wait {
    std::vector<std::string> folders;
    std::chrono::milliseconds limit;
    std::string requests_before;
  };
  const RecordingClient* client = nullptr;
  std::vector<Wait> waits;
  FolderProcessWaiter hook() {
    return [this](const std::vector<std::string>& folders, std::chrono::milliseconds limit) {
      waits.push_back(Wait{folders, limit, client->sequence()});
    };
  }
};

const std::string kDest = "C:\\Users\\ana\\AppData\\Local\\KALDEN\\Molvera";

class StopBridgeTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopBridgeTest, SendsTheExpectedRequests) {
  const StopCase& c = GetParam();
  std::optional<FakeBridgeServer> server;
  if (c.script) {
    server.emplace(BridgePort, c.script);
    ASSERT_TRUE(server->listening()) << "127.0.0.1:" << BridgePort << ": " << server->error();
  }
  RecordingClient client(SharedHttpClient());
  CountingSleeper sleeper;
  RecordingWaiter waiter{.client = &client};
  TestClock::time_point start = TestClock::now();
  stopBridgeWith(client, sleeper.hook(), kDest, waiter.hook());
  std::chrono::milliseconds took = Since(start);
  if (server) server->Stop();

  ASSERT_EQ(waiter.waits.size(), c.waits_for_processes ? 1u : 0u) << client.sequence();
  if (c.waits_for_processes) {
    // The runtime's and the bridge's own folders, with the whole bound, after the last probe.
    EXPECT_EQ(waiter.waits[0].folders, (std::vector<std::string>{kDest + "\\node", kDest + "\\puente"}));
    EXPECT_EQ(waiter.waits[0].limit, 10000ms);
    EXPECT_EQ(waiter.waits[0].requests_before, client.sequence());
  }

  if (!c.client_sequence.empty()) {
    EXPECT_EQ(client.sequence(), c.client_sequence);
  } else {
    EXPECT_EQ(client.sequence().rfind("GET:200 POST:200 GET:200", 0), 0u) << client.sequence();
    EXPECT_TRUE(client.sequence().ends_with(" GET:x")) << client.sequence();
  }
  if (server && !c.server_sequence.empty()) {
    EXPECT_EQ(server->sequence(), c.server_sequence);
  }
  EXPECT_GE(sleeper.pauses, c.min_pauses);
  EXPECT_LE(sleeper.pauses, c.max_pauses);
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most);
  std::printf("[ bridge   ] %s: %s; %d pauses; %lld ms\n", c.name, client.sequence().c_str(), sleeper.pauses,
              static_cast<long long>(took.count()));

  for (const std::string& url : client.urls()) {
    EXPECT_TRUE(url == "http://127.0.0.1:9191/status" || url == "http://127.0.0.1:9191/shutdown") << url;
  }
  if (server) {
    for (const RecordedRequest& request : server->requests()) {
      if (request.method == "POST") {
        // An empty body, said so, and nothing claiming a content type.
        EXPECT_NE(request.head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << request.head;
        EXPECT_EQ(request.head.find("Content-Type"), std::string::npos) << request.head;
        EXPECT_EQ(request.body, "");
      }
    }
  }
}

const std::string kNoise(kBridgeStatusBytes, '.');
const std::string kMarker(kBridgeMarker);
const std::string kPostAndGone = "GET:200 POST:200 GET:x";
const std::string kServerPostAndGone = "GET /status, POST /shutdown";
constexpr auto kQuick = 1000ms;  // far below the limit: no request waited
constexpr auto kCut = kHttpRequestLimit - 50ms;  // one request ran into the limit
constexpr auto kOneLimit = kHttpRequestLimit + kSlack;

INSTANTIATE_TEST_SUITE_P(
    Cases, StopBridgeTest,
    testing::Values(
        StopCase{"NothingListening", nullptr, "GET:x", "", 0, 0, 0ms, kQuick},
        StopCase{"OtherServiceWithoutMarker",
                 Always(Plain(FakeBridgeServer::Answer(200, "<html><body>It works!</body></html>"))), "GET:200",
                 "GET /status", 0, 0, 0ms, kQuick},
        StopCase{"MarkerAfterFirst4096Bytes", Always(Plain(FakeBridgeServer::Answer(200, kNoise + kMarker))),
                 "GET:200", "GET /status", 0, 0, 0ms, kQuick},
        StopCase{"MarkerAcrossByte4096", Always(Plain(FakeBridgeServer::Answer(200, kNoise.substr(10) + kMarker))),
                 "GET:200", "GET /status", 0, 0, 0ms, kQuick},
        StopCase{"MarkerEndingAtByte4096",
                 Bridge(0, FakeBridgeServer::Answer(200, kNoise.substr(kMarker.size()) + kMarker + "tail")),
                 kPostAndGone, kServerPostAndGone, 0, 0, 0ms, kQuick, true},
        StopCase{"MarkerWithStatus503", Always(Plain(FakeBridgeServer::Answer(503, kStatusBody))), "GET:503",
                 "GET /status", 0, 0, 0ms, kQuick},
        StopCase{"StatusSlowerThanLimit", Always(ScriptedAnswer{.bytes = StatusAnswer(), .delay = 1500ms}), "GET:x",
                 "GET /status", 0, 0, kCut, kOneLimit},
        StopCase{"AcceptsAndNeverAnswers", Always(ScriptedAnswer{.silent = true}), "GET:x", "GET /status", 0, 0, kCut,
                 kOneLimit},
        StopCase{"TricklesTheWholeAnswer", Always(ScriptedAnswer{.bytes = StatusAnswer(), .trickle = 100ms}), "GET:x",
                 "GET /status", 0, 0, kCut, kOneLimit},
        // The head arrives, the body does not get as far as the marker.
        StopCase{"TricklesTheBodyBeforeTheMarker", Always(TrickledBody(std::string(40, ' ') + kStatusBody, 0)),
                 "GET:200", "GET /status", 0, 0, kCut, kOneLimit},
        // The marker arrives, then the body stalls: what was read counts.
        StopCase{"TricklesTheBodyAfterTheMarker",
                 [](const RecordedRequest& request, size_t) {
                   if (request.method == "POST") {
                     return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(200, ""), .stop_after = 0ms};
                   }
                   return TrickledBody(kStatusBody + std::string(100, ' '), kStatusBody.size());
                 },
                 kPostAndGone, kServerPostAndGone, 0, 0, kCut, kOneLimit, true},
        StopCase{"ChunkedAnswer",
                 Bridge(0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n{\"s\":\"KA\r\n11\r\n"
                           "LDEN Print Bridge\r\n2\r\n\"}\r\n0\r\n\r\n"),
                 kPostAndGone, kServerPostAndGone, 0, 0, 0ms, kQuick, true},
        StopCase{"ConnectionCloseAnswer",
                 [](const RecordedRequest& request, size_t) {
                   if (request.method == "POST") {
                     return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(200, ""), .stop_after = 0ms};
                   }
                   return ScriptedAnswer{.bytes = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kStatusBody,
                                         .close = true};
                 },
                 kPostAndGone, kServerPostAndGone, 0, 0, 0ms, kQuick, true},
        StopCase{"GoneAtFirstProbeAfterPost", Bridge(0), kPostAndGone, kServerPostAndGone, 0, 0, 0ms, kQuick, true},
        StopCase{"AnswersFirstProbeAfterPostOnly", Bridge(1), "GET:200 POST:200 GET:200 GET:x",
                 "GET /status, POST /shutdown, GET /status", 1, 1, kBridgeStopPause, kBridgeStopPause + kQuick, true},
        StopCase{"StopsHalfASecondAfterPost",
                 [](const RecordedRequest& request, size_t) {
                   if (request.method == "POST") {
                     return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(200, "{\"ok\":true}"),
                                           .stop_after = 500ms};
                   }
                   return Plain(StatusAnswer());
                 },
                 "", "", 1, 4, 400ms, 2000ms, true},
        // A graceful shutdown that answers 503 while it drains: stopped answering as the bridge.
        StopCase{"Answers503WhileDraining", DrainsWith503(), "GET:200 POST:200 GET:503",
                 "GET /status, POST /shutdown, GET /status", 0, 0, 0ms, kQuick, true},
        StopCase{"NeverStops", Bridge(-1), "GET:200 POST:200" + Repeat(" GET:200", 20),
                 "GET /status, POST /shutdown" + Repeat(", GET /status", 20), 20, 20, 20 * kBridgeStopPause,
                 20 * kBridgeStopPause + 22 * 200ms}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });


TEST(BridgeTest, AddressIsTheLoopbackPort) {
  EXPECT_EQ(BridgePort, 9191);
  EXPECT_EQ(BridgeURL(), "http://127.0.0.1:9191/");
}

TEST(BridgeTest, BridgeUpOnlyWhileTheBridgeAnswers) {
  EXPECT_FALSE(BridgeUp());
  FakeBridgeServer server(BridgePort, Always(Plain(StatusAnswer())));
  ASSERT_TRUE(server.listening()) << server.error();
  EXPECT_TRUE(BridgeUp());
  EXPECT_TRUE(BridgeUp());  // again, over a kept-alive connection if the client keeps one
  server.Stop();
  EXPECT_FALSE(BridgeUp());
  EXPECT_EQ(server.sequence(), "GET /status, GET /status");
}

// Proxy variables of the environment are never consulted: a proxy that would
// answer as the bridge is not asked.
TEST(BridgeTest, IgnoresProxyVariables) {
  constexpr int kProxyPort = 9192;
  FakeBridgeServer proxy(kProxyPort, Always(Plain(StatusAnswer())));
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  const std::string address = "http://127.0.0.1:" + std::to_string(kProxyPort);
  testing_support::ScopedEnv http("http_proxy", address), http_upper("HTTP_PROXY", address),
      https("https_proxy", address), https_upper("HTTPS_PROXY", address), all("ALL_PROXY", address),
      all_lower("all_proxy", address), no("NO_PROXY", std::nullopt),
      no_lower("no_proxy", std::nullopt);
  EXPECT_FALSE(BridgeUp());
  EXPECT_EQ(proxy.sequence(), "");
}

// The real StopBridge over the shared client: a bridge that leaves when told.
TEST(BridgeTest, StopBridgeStopsARunningBridge) {
  FakeBridgeServer server(BridgePort, Bridge(0));
  ASSERT_TRUE(server.listening()) << server.error();
  TestClock::time_point start = TestClock::now();
  StopBridge(kDest);
  std::chrono::milliseconds took = Since(start);
  EXPECT_TRUE(server.gone());
  EXPECT_EQ(server.sequence(), "GET /status, POST /shutdown");
  EXPECT_LT(took, kQuick);
  EXPECT_FALSE(BridgeUp());
}

// Every phase shares one limit: a server that trickles its answer is cut
// when the limit is over, however steadily the bytes come.
TEST(HttpClientTest, OneLimitForTheWholeRequest) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool response;  // whether a response (head) arrives in time
  };
  const std::string long_body(60, 'b');
  for (const Case& c : {Case{"head trickled", ScriptedAnswer{.bytes = StatusAnswer(), .trickle = 100ms}, false},
                        Case{"body trickled", TrickledBody(long_body, 0), true},
                        Case{"answer late", ScriptedAnswer{.bytes = StatusAnswer(), .delay = 1300ms}, false},
                        Case{"accepts, never answers", ScriptedAnswer{.silent = true}, false}}) {
    FakeBridgeServer server(BridgePort, Always(c.answer));
    ASSERT_TRUE(server.listening()) << server.error();
    TestClock::time_point start = TestClock::now();
    Result<HttpResponse> response = SharedHttpClient().Get(BridgeURL() + "status", 4096);
    std::chrono::milliseconds took = Since(start);
    EXPECT_EQ(response.ok(), c.response) << c.name;
    if (response.ok()) {
      EXPECT_EQ(response->status, 200) << c.name;
      EXPECT_LT(response->body.size(), long_body.size()) << c.name;
      EXPECT_EQ(response->body, long_body.substr(0, response->body.size())) << c.name;
    }
    EXPECT_GE(took, kCut) << c.name;
    EXPECT_LE(took, kOneLimit) << c.name;
  }
}

TEST(HttpClientTest, KeepsAtMostMaxBodyBytes) {
  const std::string body(10000, 'z');
  FakeBridgeServer server(BridgePort, Always(Plain(FakeBridgeServer::Answer(200, body))));
  ASSERT_TRUE(server.listening()) << server.error();
  for (size_t cap : {size_t{0}, size_t{1}, size_t{4096}, size_t{10000}, size_t{20000}}) {
    Result<HttpResponse> response = SharedHttpClient().Get(BridgeURL() + "status", cap);
    ASSERT_TRUE(response.ok()) << cap << ": " << response.error().message;
    EXPECT_EQ(response->body, body.substr(0, cap)) << cap;
  }
}

// Nothing listens: the refusal is the answer, at once, not at the limit (on
// Windows this needs the SYN retransmissions turned off).
TEST(HttpClientTest, NoResponseIsAnError) {
  TestClock::time_point start = TestClock::now();
  Result<HttpResponse> response = SharedHttpClient().Get(BridgeURL() + "status", 4096);
  std::chrono::milliseconds took = Since(start);
  ASSERT_FALSE(response.ok());
  EXPECT_FALSE(response.error().message.empty());
  EXPECT_LT(took, kHttpRequestLimit / 2) << response.error().message;
  EXPECT_FALSE(SharedHttpClient().Post(BridgeURL() + "shutdown").ok());
}

// The framings the parser knows, through the client on a real connection. The
// server keeps its side open unless the case closes it, so a client that
// waited for the end of the connection after a framed body would run into
// the limit.
TEST(HttpClientTest, ReadsEveryFramingOfTheBody) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    size_t max_body;
    bool response;  // whether a response (head) arrives
    int status;
    std::string body;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4106\r\n\r\n";
  const std::string capped_body(4096, 'c');
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n"
      "Trailer: x\r\n\r\n";
  const std::string until_close = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end";
  for (const Case& c : {
           Case{"Content-Length", Plain("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 4096, true, 200,
                "hello"},
           Case{"HTTP/1.0 with Content-Length", Plain("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), 4096, true,
                200, "ok"},
           Case{"chunked, extension and trailer", Plain(chunked), 4096, true, 200, "hello world"},
           Case{"chunked beyond max_body", Plain(chunked), 8, true, 200, "hello wo"},
           Case{"until the connection closes", ScriptedAnswer{.bytes = until_close, .close = true}, 4096, true, 200,
                "until the end"},
           Case{"until close beyond max_body", ScriptedAnswer{.bytes = until_close, .close = true}, 5, true, 200,
                "until"},
           // The first max_body bytes are enough: the rest is not waited for.
           Case{"max_body reached, the rest trickling",
                ScriptedAnswer{.bytes = head + capped_body + std::string(10, 'x'),
                               .trickle = 100ms,
                               .trickle_from = head.size() + capped_body.size()},
                4096, true, 200, capped_body},
           Case{"interim 100 first",
                Plain("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes"), 4096, true,
                200, "yes"},
           Case{"204 without a body", Plain("HTTP/1.1 204 No Content\r\n\r\n"), 4096, true, 204, ""},
           Case{"503 with a body", Plain(FakeBridgeServer::Answer(503, "busy")), 4096, true, 503, "busy"},
           // The head arrived, so there is a response with what came of the body.
           Case{"closed in the body",
                ScriptedAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", .close = true}, 4096,
                true, 200, "partial"},
           Case{"closed before any byte", ScriptedAnswer{.close = true}, 4096, false, 0, ""},
           Case{"closed in the head", ScriptedAnswer{.bytes = "HTTP/1.1 200 OK\r\nContent-Le", .close = true}, 4096,
                false, 0, ""},
           Case{"not HTTP", Plain("SSH-2.0-OpenSSH_9.2\r\n"), 4096, false, 0, ""},
           Case{"head too long",
                Plain("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(HttpResponseParser::kMaxHeaderBytes, 'f') +
                      "\r\n\r\n"),
                4096, false, 0, ""},
       }) {
    FakeBridgeServer server(BridgePort, Always(c.answer));
    ASSERT_TRUE(server.listening()) << server.error();
    TestClock::time_point start = TestClock::now();
    Result<HttpResponse> response = SharedHttpClient().Get(BridgeURL() + "status", c.max_body);
    std::chrono::milliseconds took = Since(start);
    server.Stop();
    ASSERT_EQ(response.ok(), c.response) << c.name << ": " << (response.ok() ? "" : response.error().message);
    if (response.ok()) {
      EXPECT_EQ(response->status, c.status) << c.name;
      EXPECT_EQ(response->body, c.body) << c.name;
    } else {
      EXPECT_FALSE(response.error().message.empty()) << c.name;
    }
    EXPECT_LT(took, kQuick) << c.name;
  }
}

// What goes on the wire: the request line, the bridge's address as Host, and
// the connection given up after the answer; no body for either method.
TEST(HttpClientTest, SendsAPlainRequest) {
  FakeBridgeServer server(BridgePort, Always(Plain(FakeBridgeServer::Answer(200, ""))));
  ASSERT_TRUE(server.listening()) << server.error();
  ASSERT_TRUE(SharedHttpClient().Get(BridgeURL() + "status", 4096).ok());
  ASSERT_TRUE(SharedHttpClient().Post(BridgeURL() + "shutdown").ok());
  server.Stop();
  std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    EXPECT_NE(request.head.find("\r\nHost: 127.0.0.1:9191\r\n"), std::string::npos) << request.head;
    EXPECT_NE(request.head.find("\r\nConnection: close\r\n"), std::string::npos) << request.head;
    EXPECT_EQ(request.body, "");
  }
  EXPECT_TRUE(requests[0].head.starts_with("GET /status HTTP/1.1\r\n")) << requests[0].head;
  EXPECT_EQ(requests[0].head.find("Content-Length"), std::string::npos) << requests[0].head;
  EXPECT_TRUE(requests[1].head.starts_with("POST /shutdown HTTP/1.1\r\n")) << requests[1].head;
}

// Names are not resolved: a host that is not an IPv4 literal is refused
// before anything is sent, even where the name would lead to a server.
TEST(HttpClientTest, AsksOnlyIpv4Literals) {
  FakeBridgeServer server(BridgePort, Always(Plain(StatusAnswer())));
  ASSERT_TRUE(server.listening()) << server.error();
  for (const char* url : {"http://localhost:9191/status", "http://127.1:9191/status", "http://[::1]:9191/status"}) {
    EXPECT_FALSE(SharedHttpClient().Get(url, 4096).ok()) << url;
  }
  server.Stop();
  EXPECT_EQ(server.sequence(), "");
}

TEST(HttpClientTest, ParsesPlainHttpAddresses) {
  Result<HttpUrl> url = ParseHttpUrl("http://127.0.0.1:9191/status");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 9191);
  EXPECT_EQ(url->path, "/status");
  Result<HttpUrl> bare = ParseHttpUrl("http://localhost");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port, 80);
  EXPECT_EQ(bare->path, "/");
  for (const char* bad : {"https://127.0.0.1/", "http://", "http://:80/", "http://h:0/", "http://h:65536/",
                          "http://h:9x/", "http://user@h/", "http://h/a b", "ftp://h/"}) {
    EXPECT_FALSE(ParseHttpUrl(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace molvera

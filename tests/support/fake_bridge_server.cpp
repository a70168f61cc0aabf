#include "tests/support/fake_bridge_server.h"

#include <algorithm>
#include <cctype>

namespace molvera::testing_support {
namespace {

constexpr std::chrono::milliseconds kTick{5};

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The Content-Length of a request head, 0 when absent.
size_t RequestBodyLength(const std::string& head) {
  std::string lowered = Lowered(head);
  size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

FakeBridgeServer::FakeBridgeServer(int port, Script script) : script_(std::move(script)) {
  listener_ = ListenOnLoopback(port, error_);
  listening_ = listener_ != kNoSocket;
  if (!listening_) {
    gone_ = true;
    return;
  }
  acceptor_ = std::thread(&FakeBridgeServer::acceptLoop, this);
}

FakeBridgeServer::~FakeBridgeServer() { Stop(); }

void FakeBridgeServer::Stop() {
  stopping_ = true;
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::vector<RecordedRequest> FakeBridgeServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string FakeBridgeServer::sequence() const {
  std::string text;
  for (const RecordedRequest& request : requests()) {
    if (!text.empty()) text += ", ";
    text += request.method + " " + request.path;
  }
  return text;
}

std::string FakeBridgeServer::Answer(int status, const std::string& body, const std::string& extra_headers) {
  const char* reason = status == 200 ? "OK" : status == 503 ? "Service Unavailable" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "\r\n" + body;
}

void FakeBridgeServer::acceptLoop() {
  while (!stopping_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (listener_ != kNoSocket && stop_at_ && TestClock::now() >= *stop_at_) {
        CloseSocket(listener_);
        listener_ = kNoSocket;
        gone_at_ = TestClock::now();
        gone_ = true;
        changed_.notify_all();
      }
      if (listener_ == kNoSocket) {
        changed_.wait_for(lock, kTick);
        continue;
      }
    }
    int ready = WaitReadable(listener_, static_cast<int>(kTick.count()));
    if (ready != 1) continue;
    SocketHandle connection = AcceptConnection(listener_);
    if (connection == kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back(&FakeBridgeServer::serve, this, connection);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ != kNoSocket) {
    CloseSocket(listener_);
    listener_ = kNoSocket;
    gone_at_ = TestClock::now();
    gone_ = true;
  }
}

void FakeBridgeServer::goAway() {
  std::unique_lock<std::mutex> lock(mutex_);
  TestClock::time_point now = TestClock::now();
  if (!stop_at_ || *stop_at_ > now) stop_at_ = now;
  changed_.notify_all();
  changed_.wait(lock, [&] { return gone_at_.has_value() || stopping_; });
}

bool FakeBridgeServer::pause(std::chrono::milliseconds time) {
  TestClock::time_point until = TestClock::now() + time;
  while (TestClock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min<TestClock::duration>(kTick, until - TestClock::now()));
  }
  return !stopping_;
}

bool FakeBridgeServer::send(SocketHandle connection, const ScriptedAnswer& answer) {
  if (!pause(answer.delay)) return false;
  std::string_view bytes = answer.bytes;
  if (answer.trickle.count() == 0) return SendAll(connection, bytes);
  size_t first = std::min(answer.trickle_from, bytes.size());
  if (!SendAll(connection, bytes.substr(0, first))) return false;
  for (size_t i = first; i < bytes.size(); ++i) {
    if (i > first && !pause(answer.trickle)) return false;
    if (gone_ || !SendAll(connection, bytes.substr(i, 1))) return false;
  }
  return true;
}

void FakeBridgeServer::serve(SocketHandle connection) {
  std::string buffer;
  // Reads until wanted() holds; false when the peer left or the service ended.
  auto readUntil = [&](auto wanted) {
    while (!wanted()) {
      if (stopping_ || gone_) return false;
      int ready = WaitReadable(connection, static_cast<int>(kTick.count()));
      if (ready < 0) return false;
      if (ready == 0) continue;
      char chunk[4096];
      long got = ReceiveSome(connection, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
  };

  for (;;) {
    size_t head_end = std::string::npos;
    if (!readUntil([&] { return (head_end = buffer.find("\r\n\r\n")) != std::string::npos; })) break;
    RecordedRequest request;
    request.head = buffer.substr(0, head_end + 2);
    size_t body_length = RequestBodyLength(request.head);
    size_t total = head_end + 4 + body_length;
    if (!readUntil([&] { return buffer.size() >= total; })) break;
    request.body = buffer.substr(head_end + 4, body_length);
    buffer.erase(0, total);
    size_t space = request.head.find(' ');
    size_t second = request.head.find(' ', space + 1);
    request.method = request.head.substr(0, space);
    request.path = request.head.substr(space + 1, second - space - 1);
    request.at = TestClock::now();

    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = requests_.size();
      requests_.push_back(request);
    }
    ScriptedAnswer answer = script_(request, index);
    if (gone_) break;
    if (answer.silent) {
      while (!gone_ && pause(kTick)) {
      }
      break;
    }
    bool immediate_stop = answer.stop_after && answer.stop_after->count() == 0;
    if (immediate_stop) goAway();
    if (!send(connection, answer)) break;
    if (answer.stop_after && !immediate_stop) {
      std::lock_guard<std::mutex> lock(mutex_);
      TestClock::time_point at = TestClock::now() + *answer.stop_after;
      if (!stop_at_ || at < *stop_at_) stop_at_ = at;
    }
    if (answer.close || immediate_stop) break;
  }
  CloseSocket(connection);
}

}  // namespace molvera::testing_support

// The Windows client: WinHTTP, never through a proxy. WinHTTP's own
// time-outs apply per phase and per read, so a server that trickles its answer
// could hold a request far beyond its limit. Each request therefore runs on a
// kept worker thread, its phases limited to what is left of the budget, while the
// caller waits for it only until the deadline; then it closes the request
// handle (aborting the pending call where WinHTTP can) and returns with what
// had arrived. The worker's state is shared, so a worker that is still
// unwinding after the caller left touches nothing of the caller's.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/http_client.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

using Clock = std::chrono::steady_clock;

// One request, as far as it got: written by the worker, read by the caller.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  HINTERNET request = nullptr;  // the worker's open request handle
  bool closed_by_caller = false;
  bool finished = false;
  bool headers = false;
  int status = 0;
  std::string body;
  DWORD error = 0;
};

// Threads that run requests, kept for the next one: starting a thread costs
// more than a refused connection. A job never waits behind another; when no
// worker is idle (one may still be unwinding a request its caller gave up
// on) a new one is started.
class WorkerPool {
 public:
  void Run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_) {
      std::thread(&WorkerPool::work, this).detach();
    } else {
      queued_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        queued_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
};

// Workers wait on the pool until the process ends, so it is never destroyed.
WorkerPool& Workers() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 1));
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  Result<HttpResponse> Get(std::string_view url, size_t max_body) override { return send(L"GET", url, max_body); }
  Result<HttpResponse> Post(std::string_view url) override { return send(L"POST", url, 0); }

 private:
  // The session is opened at the first request and kept for the process;
  // connections to the bridge are reused through it.
  HINTERNET session(DWORD& error) {
    std::call_once(opened_, [this] {
      session_.reset(::WinHttpOpen(L"InstaladorMolvera", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
      if (!session_) open_error_ = ::GetLastError();
    });
    error = open_error_;
    return session_.get();
  }

  Result<HttpResponse> send(const wchar_t* verb, std::string_view url, size_t max_body) {
    const Clock::time_point deadline = Clock::now() + limit_;
    const std::string what = Format("%s %s", Narrow(verb), std::string(url));
    Result<HttpUrl> parts = ParseHttpUrl(url);
    if (!parts) return parts.error();
    DWORD error = 0;
    HINTERNET opened = session(error);
    if (!opened) return Error{SystemErrorText(what, error)};

    auto exchange = std::make_shared<Exchange>();
    Workers().Run([exchange, opened, url = *parts, verb, max_body, deadline] {
      run(exchange, opened, url, verb, max_body, deadline);
    });

    std::unique_lock<std::mutex> lock(exchange->mutex);
    if (!exchange->changed.wait_until(lock, deadline, [&] { return exchange->finished; })) {
      // Out of time: whatever the worker is waiting for is cancelled.
      if (exchange->request) {
        ::WinHttpCloseHandle(exchange->request);
        exchange->closed_by_caller = true;
      }
      if (!exchange->headers) return Error{SystemErrorText(what, ERROR_WINHTTP_TIMEOUT)};
    }
    if (!exchange->headers) return Error{SystemErrorText(what, exchange->error)};
    return HttpResponse{exchange->status, exchange->body};
  }

  // The worker: the whole request with WinHTTP's synchronous calls.
  static void run(std::shared_ptr<Exchange> exchange, HINTERNET session, HttpUrl url, const wchar_t* verb,
                  size_t max_body, Clock::time_point deadline) {
    UniqueInternet connection(
        ::WinHttpConnect(session, Widen(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
    UniqueInternet request;
    if (connection) {
      request.reset(::WinHttpOpenRequest(connection.get(), verb, Widen(url.path).c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    }
    if (!request) {
      finish(*exchange, request, ::GetLastError());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(exchange->mutex);
      exchange->request = request.get();
    }
    // Every phase may only use what is left of the one budget.
    auto limitPhase = [&] {
      int left = RemainingMs(deadline);
      return ::WinHttpSetTimeouts(request.get(), left, left, left, left) != FALSE;
    };
    if (!limitPhase() ||
        !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !limitPhase() || !::WinHttpReceiveResponse(request.get(), nullptr)) {
      finish(*exchange, request, ::GetLastError());
      return;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      finish(*exchange, request, ::GetLastError());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(exchange->mutex);
      exchange->headers = true;
      exchange->status = static_cast<int>(status);
    }
    // A response has arrived: the body is what can be read of it in time; a
    // read error ends the reading.
    char buffer[8192];
    for (size_t read = 0; read < max_body && limitPhase();) {
      // Only what has arrived is read, so bytes that came stay ours even if
      // the rest never comes (a read may otherwise wait to fill the buffer).
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request.get(), &available) || available == 0) break;
      DWORD wanted = static_cast<DWORD>(std::min({sizeof buffer, max_body - read, size_t{available}}));
      DWORD got = 0;
      if (!::WinHttpReadData(request.get(), buffer, wanted, &got) || got == 0) break;
      read += got;
      std::lock_guard<std::mutex> lock(exchange->mutex);
      if (exchange->closed_by_caller) break;
      exchange->body.append(buffer, got);
    }
    finish(*exchange, request, 0);
  }

  // Ends the worker's part; a handle the caller already closed is given up.
  static void finish(Exchange& exchange, UniqueInternet& request, DWORD error) {
    std::lock_guard<std::mutex> lock(exchange.mutex);
    if (exchange.closed_by_caller) request.release();
    exchange.request = nullptr;
    exchange.error = error;
    exchange.finished = true;
    exchange.changed.notify_all();
  }

  const std::chrono::milliseconds limit_;
  std::once_flag opened_;
  UniqueInternet session_;
  DWORD open_error_ = 0;
};

WinHttpClient shared_client(kHttpRequestLimit);

}  // namespace

HttpClient& SharedHttpClient() { return shared_client; }

}  // namespace molvera

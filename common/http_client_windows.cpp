// The Windows client: WinHTTP in synchronous mode, never through a proxy.
// WinHTTP's own time-outs apply per phase (and per read), so each phase gets
// only what is left of the request's budget, and a watchdog closes the
// request handle when the budget is spent: that aborts whatever call is
// pending, however slowly the bytes are coming.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// Closes a request handle at the deadline unless the request ended first.
// The owner keeps the handle value; once the watchdog has closed it, the
// owner gives it up instead of closing it again.
class RequestWatchdog {
 public:
  RequestWatchdog(UniqueInternet& request, Clock::time_point deadline) : request_(request) {
    HINTERNET handle = request.get();
    thread_ = std::thread([this, handle, deadline] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_changed_.wait_until(lock, deadline, [this] { return ended_; })) {
        fired_ = true;
        ::WinHttpCloseHandle(handle);
      }
    });
  }
  RequestWatchdog(const RequestWatchdog&) = delete;
  RequestWatchdog& operator=(const RequestWatchdog&) = delete;
  ~RequestWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_one();
    thread_.join();
    if (fired_) request_.release();
  }

  bool fired() const { return fired_; }

 private:
  UniqueInternet& request_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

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
    UniqueInternet connection(
        ::WinHttpConnect(opened, Widen(parts->host).c_str(), static_cast<INTERNET_PORT>(parts->port), 0));
    if (!connection) return Error{SystemErrorText(what, ::GetLastError())};
    UniqueInternet request(::WinHttpOpenRequest(connection.get(), verb, Widen(parts->path).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return Error{SystemErrorText(what, ::GetLastError())};

    RequestWatchdog watchdog(request, deadline);
    auto failed = [&] {
      DWORD code = watchdog.fired() ? ERROR_WINHTTP_TIMEOUT : ::GetLastError();
      return Error{SystemErrorText(what, code)};
    };
    // Every phase may only use what is left of the one budget.
    auto limitPhase = [&] {
      if (watchdog.fired()) return false;
      int left = RemainingMs(deadline);
      return ::WinHttpSetTimeouts(request.get(), left, left, left, left) != FALSE;
    };

    if (!limitPhase() ||
        !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return failed();
    }
    if (!limitPhase() || !::WinHttpReceiveResponse(request.get(), nullptr)) return failed();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (watchdog.fired() ||
        !::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return failed();
    }

    // A response has arrived: the body is what can be read of it in time.
    HttpResponse response{static_cast<int>(status), {}};
    char buffer[8192];
    while (response.body.size() < max_body && limitPhase()) {
      DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, max_body - response.body.size()));
      DWORD got = 0;
      if (!::WinHttpReadData(request.get(), buffer, wanted, &got) || got == 0) break;
      response.body.append(buffer, got);
    }
    return response;
  }

  const std::chrono::milliseconds limit_;
  std::once_flag opened_;
  UniqueInternet session_;
  DWORD open_error_ = 0;
};

WinHttpClient shared_client(kHttpRequestLimit);

}  // namespace

HttpClient& SharedHttpClient() { return shared_client; }

std::unique_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds limit) {
  return std::make_unique<WinHttpClient>(limit);
}

}  // namespace molvera

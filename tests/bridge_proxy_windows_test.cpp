// The bridge client never goes through the machine's WinHTTP proxy: with a
// default proxy configured that would answer as the bridge, a client that
// used it is fooled, ours asks the port itself. Only this test uses WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "common/bridge.h"
#include "common/unique_handle_windows.h"
#include "tests/support/fake_bridge_server.h"

namespace molvera {
namespace {

using testing_support::FakeBridgeServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedAnswer;

struct WinHttpHandleTraits {
  using Value = HINTERNET;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value h) { return h != nullptr; }
  static bool Close(Value h) { return ::WinHttpCloseHandle(h) != FALSE; }
};
using UniqueInternet = UniqueHandle<WinHttpHandleTraits>;

constexpr int kProxyPort = 9193;

// Sets the machine's WinHTTP default proxy for the life of a test.
class ScopedDefaultProxy {
 public:
  explicit ScopedDefaultProxy(const wchar_t* proxy) {
    ok_ = ::WinHttpGetDefaultProxyConfiguration(&saved_) != FALSE;
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<wchar_t*>(proxy), nullptr};
    ok_ = ok_ && ::WinHttpSetDefaultProxyConfiguration(&info) != FALSE;
  }
  ~ScopedDefaultProxy() {
    ::WinHttpSetDefaultProxyConfiguration(&saved_);
    if (saved_.lpszProxy) ::GlobalFree(saved_.lpszProxy);
    if (saved_.lpszProxyBypass) ::GlobalFree(saved_.lpszProxyBypass);
  }
  bool ok() const { return ok_; }

 private:
  WINHTTP_PROXY_INFO saved_{};
  bool ok_ = false;
};

// One GET through a session that takes the machine's default proxy.
DWORD StatusThroughDefaultProxy() {
  UniqueInternet session(::WinHttpOpen(L"prueba", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  UniqueInternet connection(session ? ::WinHttpConnect(session.get(), L"127.0.0.1", BridgePort, 0) : nullptr);
  UniqueInternet request(connection ? ::WinHttpOpenRequest(connection.get(), L"GET", L"/status", nullptr,
                                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                    : nullptr);
  if (!request) return 0;
  ::WinHttpSetTimeouts(request.get(), 2000, 2000, 2000, 2000);
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return 0;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

TEST(BridgeProxyTest, MachineDefaultProxyIsNotUsed) {
  // A proxy that says it is the bridge to whoever asks it.
  FakeBridgeServer proxy(kProxyPort, [](const RecordedRequest&, size_t) {
    return ScriptedAnswer{.bytes = FakeBridgeServer::Answer(200, "KALDEN Print Bridge")};
  });
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  ScopedDefaultProxy configured(L"127.0.0.1:9193");
  ASSERT_TRUE(configured.ok()) << "WinHttpSetDefaultProxyConfiguration: " << ::GetLastError();

  // The setting takes effect for a client that consults it...
  EXPECT_EQ(StatusThroughDefaultProxy(), 200u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_NE(proxy.requests()[0].head.find("Host: 127.0.0.1:9191"), std::string::npos) << proxy.requests()[0].head;

  // ...but not for ours: nothing listens on the bridge port, so it is down.
  EXPECT_FALSE(BridgeUp());
  StopBridge("C:\\Molvera");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace molvera

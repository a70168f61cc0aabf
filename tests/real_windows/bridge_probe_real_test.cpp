// The bridge probe with nothing listening, on the Windows TCP stack: there a
// connection to a closed loopback port is refused only after the system has
// retried the SYN for about 2 s, unless the client turns those retries off.
// A probe that waits for its whole 1.2 s limit delays every first
// installation; this is the check that it does not.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "common/bridge.h"
#include "common/tcp_connection_windows.h"
#include "common/unique_handle_windows.h"
#include "tests/real_windows/under_wine.h"

namespace molvera {
namespace {

using testing_support::UnderWine;

// Half the limit: far above a refusal that comes at once (a few ms), far
// below a probe that waits for the limit.
constexpr auto kWellUnderTheLimit = std::chrono::milliseconds(600);

// Holds 127.0.0.1:port bound but not listening, so that no server can take
// it and every connection to it is refused.
class ClosedPort {
 public:
  explicit ClosedPort(int port) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!started_) return;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = socket_ != INVALID_SOCKET &&
             ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  bool bound() const { return bound_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  bool bound_ = false;
};

TEST(BridgeProbeOnRealWindows, NothingListeningIsSeenWellUnderTheLimit) {
  if (UnderWine()) {
    GTEST_SKIP() << "under Wine a closed loopback port is refused at once: the SYN retries of Windows are not there";
  }
  ClosedPort port(BridgePort);
  if (!port.bound()) GTEST_SKIP() << "127.0.0.1:" << BridgePort << " is in use on this machine";

  const auto start = std::chrono::steady_clock::now();
  const bool up = BridgeUp();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("BridgeUp() with nothing listening: %lld ms\n", static_cast<long long>(took.count()));

  EXPECT_FALSE(up);
  EXPECT_LT(took, kWellUnderTheLimit);
}

// What makes the refusal immediate: Windows 10 and later take the request
// for no SYN retransmission (Wine refuses it, and its refusals are at once).
TEST(BridgeProbeOnRealWindows, TheSystemTakesTheRequestForNoSynRetransmission) {
  if (UnderWine()) GTEST_SKIP() << "Wine refuses SIO_TCP_INITIAL_RTO and needs no such request";
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  UniqueSocket probe(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  ASSERT_TRUE(probe.valid()) << ::WSAGetLastError();
  EXPECT_TRUE(RequestNoSynRetransmissions(probe.get())) << "refused, error " << ::WSAGetLastError();
  probe.reset();
  ::WSACleanup();
}

}  // namespace
}  // namespace molvera

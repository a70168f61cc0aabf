// Windows turns SYN retransmission off only on request; Wine neither needs
// nor honours that request, so what is asked, and that a refusal is passed
// over, is seen through the request's seam.
#include <winsock2.h>
#include <mstcpip.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/tcp_connection.h"
#include "common/tcp_connection_windows.h"
#include "common/unique_handle_windows.h"
#include "tests/support/test_socket.h"

namespace molvera {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 9195;

// Records every request and refuses it, as a system without it would.
class RecordedRequests {
 public:
  RecordedRequests() {
    SetInitialRtoControlForTesting([this](SOCKET, const TCP_INITIAL_RTO_PARAMETERS& parameters) {
      seen.push_back(parameters);
      return false;
    });
  }
  ~RecordedRequests() { SetInitialRtoControlForTesting(nullptr); }
  std::vector<TCP_INITIAL_RTO_PARAMETERS> seen;
};

TEST(TcpConnectionWindowsTest, LoopbackSocketsAskForNoSynRetransmission) {
  std::string error;
  testing_support::SocketHandle listener = testing_support::ListenOnLoopback(kPort, error);
  ASSERT_NE(listener, testing_support::kNoSocket) << error;
  RecordedRequests requests;

  // Refused, and the connection is made all the same.
  Result<TcpConnection> connection = TcpConnection::Open("127.0.0.1", kPort, SteadyClock::now() + 1200ms);
  EXPECT_TRUE(connection.ok()) << connection.error().message;
  ASSERT_EQ(requests.seen.size(), 1u);
  EXPECT_EQ(requests.seen[0].Rtt, 0xFFFF);  // TCP_INITIAL_RTO_UNSPECIFIED_RTT: the system's estimate
  EXPECT_EQ(requests.seen[0].MaxSynRetransmissions, 0xFE);  // TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS

  // All of 127.0.0.0/8 is the loopback (nothing listens there: refused).
  EXPECT_FALSE(TcpConnection::Open("127.0.0.2", kPort, SteadyClock::now() + 1200ms).ok());
  EXPECT_EQ(requests.seen.size(), 2u);

  // Elsewhere a lost SYN must be sent again: no request (TEST-NET-1, unreachable).
  EXPECT_FALSE(TcpConnection::Open("192.0.2.1", kPort, SteadyClock::now() + 300ms).ok());
  EXPECT_EQ(requests.seen.size(), 2u);
  testing_support::CloseSocket(listener);
}

}  // namespace
}  // namespace molvera

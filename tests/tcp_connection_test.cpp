// The socket layer under the bridge client, against the test servers' own
// sockets on the loopback: natively over POSIX sockets, under Wine over
// Winsock.
#include "common/tcp_connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_socket.h"

namespace molvera {
namespace {

using namespace std::chrono_literals;
using testing_support::AcceptConnection;
using testing_support::CloseSocket;
using testing_support::kNoSocket;
using testing_support::ListenOnLoopback;
using testing_support::ReceiveSome;
using testing_support::SendAll;
using testing_support::SocketHandle;
using testing_support::WaitReadable;

constexpr int kPort = 9194;

std::chrono::milliseconds Since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// A listener on kPort and, once Accept() ran, the accepted end of one connection.
class Peer {
 public:
  Peer() : listener_(ListenOnLoopback(kPort, error_)) {}
  ~Peer() {
    CloseSocket(accepted_);
    CloseSocket(listener_);
  }
  bool listening() const { return listener_ != kNoSocket; }
  const std::string& error() const { return error_; }
  bool Accept() {
    if (WaitReadable(listener_, 2000) != 1) return false;
    accepted_ = AcceptConnection(listener_);
    return accepted_ != kNoSocket;
  }
  SocketHandle accepted() const { return accepted_; }
  void CloseAccepted() {
    CloseSocket(accepted_);
    accepted_ = kNoSocket;
  }

 private:
  std::string error_;
  SocketHandle listener_;
  SocketHandle accepted_ = kNoSocket;
};

Result<TcpConnection> OpenToPeer(std::chrono::milliseconds limit = 1200ms) {
  return TcpConnection::Open("127.0.0.1", kPort, SteadyClock::now() + limit);
}

TEST(TcpConnectionTest, OpensOnlyIpv4LiteralsAndRealPorts) {
  struct Case {
    const char* host;
    int port;
  };
  for (const Case& c : {Case{"localhost", kPort}, Case{"", kPort}, Case{"::1", kPort}, Case{"127.0.0.256", kPort},
                        Case{" 127.0.0.1", kPort}, Case{"127.0.0.1 ", kPort}, Case{"127.0.0.1", 0},
                        Case{"127.0.0.1", 65536}, Case{"127.0.0.1", -1}}) {
    Result<TcpConnection> connection = TcpConnection::Open(c.host, c.port, SteadyClock::now() + 1200ms);
    ASSERT_FALSE(connection.ok()) << "'" << c.host << "':" << c.port;
    EXPECT_TRUE(connection.error().message.starts_with("no se pudo conectar con ")) << connection.error().message;
  }
}

TEST(TcpConnectionTest, ExchangesBytesUntilThePeerCloses) {
  Peer peer;
  ASSERT_TRUE(peer.listening()) << peer.error();
  Result<TcpConnection> connection = OpenToPeer();
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  ASSERT_TRUE(peer.Accept());

  Status sent = connection->SendAll("ping", SteadyClock::now() + 1s);
  EXPECT_TRUE(sent.ok()) << sent.message();
  char buffer[16];
  ASSERT_EQ(WaitReadable(peer.accepted(), 2000), 1);
  ASSERT_EQ(ReceiveSome(peer.accepted(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  ASSERT_TRUE(SendAll(peer.accepted(), "pong"));
  Result<size_t> got = connection->Receive(buffer, sizeof buffer, SteadyClock::now() + 1s);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(std::string(buffer, *got), "pong");

  peer.CloseAccepted();
  got = connection->Receive(buffer, sizeof buffer, SteadyClock::now() + 1s);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, 0u);
}

TEST(TcpConnectionTest, ReceiveWaitsOnlyUntilTheDeadline) {
  Peer peer;
  ASSERT_TRUE(peer.listening()) << peer.error();
  Result<TcpConnection> connection = OpenToPeer();
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  ASSERT_TRUE(peer.Accept());
  char buffer[16];

  // A silent peer: the wait ends at the deadline.
  SteadyClock::time_point start = SteadyClock::now();
  Result<size_t> got = connection->Receive(buffer, sizeof buffer, start + 200ms);
  std::chrono::milliseconds took = Since(start);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().message.find("tiempo de espera agotado"), std::string::npos) << got.error().message;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1000ms);

  // Past the deadline nothing more is taken, even bytes that are waiting.
  ASSERT_TRUE(SendAll(peer.accepted(), "late"));
  std::this_thread::sleep_for(50ms);
  got = connection->Receive(buffer, sizeof buffer, SteadyClock::now() - 1ms);
  EXPECT_FALSE(got.ok());
  got = connection->Receive(buffer, sizeof buffer, SteadyClock::now() + 1s);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(std::string(buffer, *got), "late");
}

TEST(TcpConnectionTest, ARefusedConnectionFailsAtOnce) {
  SteadyClock::time_point start = SteadyClock::now();
  Result<TcpConnection> connection = OpenToPeer(1200ms);
  std::chrono::milliseconds took = Since(start);
  ASSERT_FALSE(connection.ok());
  EXPECT_TRUE(connection.error().message.starts_with("no se pudo conectar con 127.0.0.1:9194: "))
      << connection.error().message;
  EXPECT_LT(took, 600ms) << connection.error().message;
}

}  // namespace
}  // namespace molvera

// Winsock side of tcp_connection.h. ws2_32.dll is one of the DLLs Windows
// always takes from the system folder (KnownDLLs), so it is an ordinary
// import. Waits use select(), not WSAPoll(): before Windows 10 2004 WSAPoll
// never reports a connection attempt that failed.
#include "common/tcp_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <climits>

#include "common/format.h"
#include "common/system_error_windows.h"
#include "common/tcp_connection_windows.h"
#include "common/unique_handle_windows.h"

// Older mingw-w64 headers lack them; these are the values mstcpip.h documents.
#ifndef SIO_TCP_INITIAL_RTO
#define SIO_TCP_INITIAL_RTO _WSAIOW(IOC_VENDOR, 17)
#endif
#ifndef TCP_INITIAL_RTO_UNSPECIFIED_RTT
#define TCP_INITIAL_RTO_UNSPECIFIED_RTT ((USHORT)-1)
#endif
#ifndef TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS
#define TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS ((UCHAR)-2)
#endif

namespace molvera {
namespace {

// One process-wide slot, empty until a test installs a function; RequestNoSynRetransmissions reads
// it on every call, so a new function applies from the next socket on.
InitialRtoControlForTesting& InitialRtoControl() {
  static InitialRtoControlForTesting control;
  return control;
}

// Winsock is started at the first connection and runs until the process ends.
int StartWinsock() {
  // The lambda runs once, on the first call from any thread, and its result is kept: a failed
  // WSAStartup is not retried, and every later Open reports the same code.
  static const int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

enum class Wait { kReady, kTimedOut, kFailed };

// Waits until s can be written (a connection attempt has ended, either way)
// or read, or the deadline comes. kFailed leaves the error in WSAGetLastError.
Wait WaitFor(SOCKET s, bool writing, SteadyClock::time_point deadline) {
  for (;;) {
    // Rounded up, so a deadline 0.4 µs away still waits 1 µs instead of timing out early;
    // recomputed each pass so select is only ever given the time still left.
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return Wait::kTimedOut;
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // Example: left = 2,500,000 µs gives {2, 500000}.
    timeval timeout{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
    // For a connect, writability means success and the exception set means failure; both end as
    // kReady, so the caller must read SO_ERROR to tell them apart.
    int count = ::select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &timeout);
    if (count == SOCKET_ERROR) return Wait::kFailed;
    // A count of 0 is select's own timeout; the next pass normally ends at the deadline check.
    if (count > 0) return Wait::kReady;
  }
}

std::string Reason(int code) { return SystemMessage(static_cast<DWORD>(code)); }

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

}  // namespace

bool RequestNoSynRetransmissions(SOCKET s) {
  TCP_INITIAL_RTO_PARAMETERS parameters{};
  parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
  // An installed test function replaces the WSAIoctl entirely, so the socket itself gets no
  // request.
  if (InitialRtoControl()) return InitialRtoControl()(s, parameters);
  DWORD returned = 0;
  return ::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned, nullptr,
                    nullptr) == 0;
}

void SetInitialRtoControlForTesting(InitialRtoControlForTesting control) { InitialRtoControl() = std::move(control); }

Result<TcpConnection> TcpConnection::Open(const std::string& host, int port, SteadyClock::time_point deadline) {
  const std::string where = Format("%s:%d", host, port);
  auto failed = [&](const std::string& reason) { return Error{Format("no se pudo conectar con %s: %s", where, reason)}; };
  // Checked before anything else so the u_short cast below never truncates; port 0 is rejected
  // too.
  if (port <= 0 || port > 65535) return failed("puerto inválido");
  if (int code = StartWinsock(); code != 0) return failed(Reason(code));
  in_addr address{};
  // Only a literal dotted IPv4 address is accepted; there is no name lookup, so a host name fails
  // here.
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return failed("no es una dirección IPv4");

  // Not inherited: the programs the installer starts later get no copy of it.
  UniqueSocket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return failed(Reason(::WSAGetLastError()));
  u_long non_blocking = 1;
  // Non-blocking makes connect return at once, leaving the deadline to WaitFor; a failure here
  // closes the socket as UniqueSocket goes out of scope.
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return failed(Reason(::WSAGetLastError()));
  // The result is ignored: a refused request only means a refusal on a dead loopback port arrives
  // slowly.
  if (IsLoopback(address)) (void)RequestNoSynRetransmissions(socket.get());  // refused: the slow refusal stays

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(port));
  peer.sin_addr = address;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    int code = ::WSAGetLastError();
    // WSAEWOULDBLOCK is the usual answer of a non-blocking connect still in progress; any other
    // code ends the attempt, and a zero return skips the wait.
    if (code != WSAEWOULDBLOCK) return failed(Reason(code));
    switch (WaitFor(socket.get(), /*writing=*/true, deadline)) {
      case Wait::kTimedOut:
        return failed("tiempo de espera agotado");
      case Wait::kFailed:
        return failed(Reason(::WSAGetLastError()));
      case Wait::kReady:
        break;
    }
    int error = 0;
    int size = sizeof error;
    // Readiness alone does not say success: SO_ERROR holds the attempt's outcome, for example a
    // refusal from a port where nothing listens.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
      error = ::WSAGetLastError();
    }
    if (error != 0) return failed(Reason(error));
  }
  // release hands the socket to the connection so the UniqueSocket destructor does not close it;
  // every earlier return closes it.
  return TcpConnection(static_cast<NativeSocket>(socket.release()));
}

void TcpConnection::close() {
  // Resetting to kNoSocket makes a second close do nothing.
  if (socket_ != kNoSocket) ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNoSocket;
}

Status TcpConnection::SendAll(std::string_view data, SteadyClock::time_point deadline) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  while (!data.empty()) {
    // send takes an int length, so a buffer larger than INT_MAX goes out over several passes.
    int sent = ::send(s, data.data(), static_cast<int>(std::min<size_t>(data.size(), INT_MAX)), 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    int code = ::WSAGetLastError();
    if (sent == SOCKET_ERROR && code == WSAEWOULDBLOCK) {
      // The send buffer is full; waiting for writability resumes with the unsent rest of data.
      Wait wait = WaitFor(s, /*writing=*/true, deadline);
      if (wait == Wait::kReady) continue;
      if (wait == Wait::kTimedOut) return Fail("no se pudieron enviar los datos: tiempo de espera agotado");
      code = ::WSAGetLastError();
    }
    return Fail("no se pudieron enviar los datos: " + Reason(code));
  }
  return Ok();
}

Result<size_t> TcpConnection::Receive(char* buffer, size_t size, SteadyClock::time_point deadline) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  for (;;) {
    // Checked before each recv, so a deadline already past fails even when data is waiting.
    if (SteadyClock::now() >= deadline) return Error{"no se recibieron los datos: tiempo de espera agotado"};
    int got = ::recv(s, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
    // A count of 0 means the peer closed its side; it is returned as a zero count, not as an
    // error.
    if (got >= 0) return static_cast<size_t>(got);
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      Wait wait = WaitFor(s, /*writing=*/false, deadline);
      if (wait == Wait::kReady) continue;
      if (wait == Wait::kTimedOut) return Error{"no se recibieron los datos: tiempo de espera agotado"};
      code = ::WSAGetLastError();
    }
    return Error{"no se recibieron los datos: " + Reason(code)};
  }
}

}  // namespace molvera

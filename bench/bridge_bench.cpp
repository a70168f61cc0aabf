// How long StopBridge takes when nothing listens on the bridge's port: one
// refused connection on the loopback (and no look at the running processes,
// which is only for a bridge that answered). Then, apart, what that look
// costs when it finds nothing to wait for (on Windows: a process snapshot
// and every process opened for its image name). Prints min/median/max over many runs,
// and on Windows whether the system takes the request for no SYN
// retransmission that makes the refusal immediate.
//   bridge_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bridge.h"
#include "common/folder_processes.h"
#include "common/folders.h"

#ifdef _WIN32
#include "common/tcp_connection_windows.h"
#include "common/unique_handle_windows.h"

// Winsock is running by then: the first request started it.
std::string NoSynRetransmissionRequest() {
  molvera::UniqueSocket probe(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!probe) return "not asked (no socket: error " + std::to_string(::WSAGetLastError()) + ")";
  if (molvera::RequestNoSynRetransmissions(probe.get())) return "taken";
  return "refused (error " + std::to_string(::WSAGetLastError()) + ")";
}
#endif

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  // The first request also starts Winsock on Windows; it is timed apart.
  Clock::time_point start = Clock::now();
  molvera::Result<molvera::HttpResponse> probe =
      molvera::SharedHttpClient().Get(molvera::BridgeURL() + "status", molvera::kBridgeStatusBytes);
  double first_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (probe.ok()) {
    std::printf("something answers on %s (status %d): the figures would not be those of an empty port\n",
                molvera::BridgeURL().c_str(), probe->status);
    return 1;
  }

  const std::string dest = molvera::DefaultInstallDir();
  std::vector<double> us;
  us.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    molvera::StopBridge(dest);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("StopBridge, nothing listening on 127.0.0.1:%d, %d runs\n", molvera::BridgePort, runs);
  std::printf("  first request: %.0f us  (%s)\n", first_us, probe.error().message.c_str());
#ifdef _WIN32
  std::printf("  request for no SYN retransmission: %s\n", NoSynRetransmissionRequest().c_str());
#endif
  std::printf("  min %.0f us  median %.0f us  p90 %.0f us  max %.0f us\n", us.front(), us[us.size() / 2],
              us[us.size() * 9 / 10], us.back());

  // Not part of StopBridge with nothing listening: only once a bridge answered and then stopped.
  const int looks = std::max(1, runs / 10);
  std::vector<double> look_us;
  for (int i = 0; i < looks; ++i) {
    start = Clock::now();
    molvera::WaitForProcessesIn(molvera::BridgeFolders(dest), molvera::kBridgeExitLimit);
    look_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(look_us.begin(), look_us.end());
  std::printf("after a bridge stopped, the look at its processes (none running), %d runs\n", looks);
  std::printf("  min %.0f us  median %.0f us  max %.0f us\n", look_us.front(), look_us[look_us.size() / 2],
              look_us.back());
  return 0;
}

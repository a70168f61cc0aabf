// Control of the product's local print bridge: recognise it on its port, ask
// it to shut down and wait, for a bounded time, until it stops answering.
// Nothing here is shown or logged; every failure only ends the attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/http_client.h"

namespace molvera {

inline constexpr int BridgePort = 9191;

// "http://127.0.0.1:9191/"; endpoints are appended without a leading slash.
std::string BridgeURL();

// True when the print bridge answers its status request.
bool BridgeUp();

// Asks a running bridge to shut down and waits until it no longer answers.
void StopBridge();

// What the bridge is recognised by: its marker within the first bytes of
// its status answer, and status 200.
inline constexpr std::string_view kBridgeMarker = "KALDEN Print Bridge";
inline constexpr size_t kBridgeStatusBytes = 4096;
// The wait for a bridge to stop: at most this many pauses of this length.
inline constexpr int kBridgeStopPasses = 20;
inline constexpr std::chrono::milliseconds kBridgeStopPause{200};

// The same two operations over a given client and way of pausing.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
bool bridgeUpWith(HttpClient& client);
void stopBridgeWith(HttpClient& client, const Sleeper& sleep);

}  // namespace molvera

// Control of the product's local print bridge: recognise it on its port, ask
// it to shut down and wait, for a bounded time, until it stops answering and
// then until its processes have ended, so that their files are free to be
// replaced. Nothing here is shown or logged; every failure only ends the attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"

namespace molvera {

inline constexpr int BridgePort = 9191;

// "http://127.0.0.1:9191/"; endpoints are appended without a leading slash.
std::string BridgeURL();

// True when the print bridge answers its status request.
bool BridgeUp();

// Asks a running bridge to shut down and waits until it no longer answers;
// then, for a bounded time, until the processes running from its folders in
// the install folder dest have ended.
void StopBridge(const std::string& dest);

// What the bridge is recognised by: its marker within the first bytes of
// its status answer, and status 200.
inline constexpr std::string_view kBridgeMarker = "KALDEN Print Bridge";
inline constexpr size_t kBridgeStatusBytes = 4096;
// The wait for a bridge to stop: at most this many pauses of this length.
inline constexpr int kBridgeStopPasses = 20;
inline constexpr std::chrono::milliseconds kBridgeStopPause{200};

// Once it no longer answers, the wait for the bridge's processes: at most this long.
inline constexpr std::chrono::milliseconds kBridgeExitLimit{10000};

// The folders of dest that the bridge runs from: its Node.js runtime and its own files.
std::vector<std::string> BridgeFolders(const std::string& dest);

// The same two operations over a given client, way of pausing and way of
// waiting for the processes whose image lies in one of the folders.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
using FolderProcessWaiter =
    std::function<void(const std::vector<std::string>& folders, std::chrono::milliseconds limit)>;
bool bridgeUpWith(HttpClient& client);
void stopBridgeWith(HttpClient& client, const Sleeper& sleep, const std::string& dest,
                    const FolderProcessWaiter& wait_for_processes);

}  // namespace molvera

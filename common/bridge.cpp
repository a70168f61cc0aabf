#include "common/bridge.h"

#include <thread>

#include "common/format.h"

namespace molvera {

std::string BridgeURL() { return Format("http://127.0.0.1:%d/", BridgePort); }

bool bridgeUpWith(HttpClient& client) {
  Result<HttpResponse> response = client.Get(BridgeURL() + "status", kBridgeStatusBytes);
  if (!response) return false;
  return response->status == 200 && response->body.find(kBridgeMarker) != std::string::npos;
}

void stopBridgeWith(HttpClient& client, const Sleeper& sleep) {
  if (!bridgeUpWith(client)) return;
  (void)client.Post(BridgeURL() + "shutdown");
  for (int pass = 0; pass < kBridgeStopPasses; ++pass) {
    if (!bridgeUpWith(client)) return;
    sleep(kBridgeStopPause);
  }
}

bool BridgeUp() { return bridgeUpWith(SharedHttpClient()); }

void StopBridge() {
  stopBridgeWith(SharedHttpClient(), [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace molvera

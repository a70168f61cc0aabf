#include "common/bridge.h"

#include <thread>

#include "common/folder_processes.h"
#include "common/format.h"
#include "common/path.h"

namespace molvera {

std::string BridgeURL() { return Format("http://127.0.0.1:%d/", BridgePort); }

bool bridgeUpWith(HttpClient& client) {
  Result<HttpResponse> response = client.Get(BridgeURL() + "status", kBridgeStatusBytes);
  if (!response) return false;
  return response->status == 200 && response->body.find(kBridgeMarker) != std::string::npos;
}

std::vector<std::string> BridgeFolders(const std::string& dest) {
  return {JoinPath({dest, "node"}), JoinPath({dest, "puente"})};
}

void stopBridgeWith(HttpClient& client, const Sleeper& sleep, const std::string& dest,
                    const FolderProcessWaiter& wait_for_processes) {
  if (!bridgeUpWith(client)) return;
  (void)client.Post(BridgeURL() + "shutdown");
  for (int pass = 0; pass < kBridgeStopPasses; ++pass) {
    if (!bridgeUpWith(client)) {
      // A closed port is not yet a finished process: one that still drains
      // its connections holds its own image and every file it has open.
      wait_for_processes(BridgeFolders(dest), kBridgeExitLimit);
      return;
    }
    sleep(kBridgeStopPause);
  }
}

bool BridgeUp() { return bridgeUpWith(SharedHttpClient()); }

void StopBridge(const std::string& dest) {
  stopBridgeWith(
      SharedHttpClient(), [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, dest,
      WaitForProcessesIn);
}

}  // namespace molvera

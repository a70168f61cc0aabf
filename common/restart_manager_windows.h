// Asking the Restart Manager which processes hold files: it knows every
// program that has one of them open or loaded, not only ours, and the name
// Windows shows for it.
#pragma once

#include <windows.h>
#include <restartmanager.h>

#include <string>
#include <vector>

namespace molvera {

struct RestartManagerHolder {
  RM_UNIQUE_PROCESS process{};  // its id and start time
  std::wstring app_name;        // as Windows shows it; may be empty
};

// The processes the Restart Manager finds holding any of files (full paths).
// Empty when it finds none or cannot tell (no rstrtmgr.dll, a refused call).
std::vector<RestartManagerHolder> RestartManagerHolders(const std::vector<std::wstring>& files);

// The four calls, as rstrtmgr.dll exports them.
struct RestartManagerCalls {
  decltype(&RmStartSession) start_session;
  decltype(&RmRegisterResources) register_resources;
  decltype(&RmGetList) get_list;
  decltype(&RmEndSession) end_session;
};

// Replaces the calls of rstrtmgr.dll (nullptr: the library's own again), so
// that tests give holders where the system has no Restart Manager.
void SetRestartManagerForTesting(const RestartManagerCalls* calls);

}  // namespace molvera

#include "installer/session_processes_windows.h"

#include <windows.h>
#include <wtsapi32.h>

#include <span>

#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"

namespace molvera {
namespace {

using EnumerateProcessesFunction = decltype(&WTSEnumerateProcessesW);
using FreeMemoryFunction = decltype(&WTSFreeMemory);

// The two functions of wtsapi32.dll for the list, both or neither. The
// library is kept once loaded: the lists are its memory.
struct ListFunctions {
  EnumerateProcessesFunction enumerate = nullptr;
  FreeMemoryFunction free = nullptr;
};

const ListFunctions& listFunctions() {
  static const ListFunctions functions = [] {
    static const SystemLibrary wtsapi32(L"wtsapi32.dll");
    const ListFunctions found{wtsapi32.Find<EnumerateProcessesFunction>("WTSEnumerateProcessesW"),
                              wtsapi32.Find<FreeMemoryFunction>("WTSFreeMemory")};
    return found.enumerate && found.free ? found : ListFunctions{};
  }();
  return functions;
}

// One list, given back to the library that made it. A list exists only once
// both functions were found.
struct ProcessListTraits {
  using Value = WTS_PROCESS_INFOW*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value list) { return list != nullptr; }
  static bool Close(Value list) {
    listFunctions().free(list);
    return true;
  }
};
using UniqueProcessList = UniqueHandle<ProcessListTraits>;

}  // namespace

std::optional<std::string> SessionProcessUserSid(std::uint32_t pid) {
  // The same pid in another session would be another process than the one
  // asked about, which runs on this process's desktop.
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  const ListFunctions& functions = listFunctions();
  if (!functions.enumerate) return std::nullopt;
  WTS_PROCESS_INFOW* raw = nullptr;
  DWORD count = 0;
  // Reserved 0 and version 1, the only ones there are.
  if (!functions.enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &raw, &count)) return std::nullopt;
  const UniqueProcessList list(raw);
  if (!list) return std::nullopt;
  for (const WTS_PROCESS_INFOW& entry : std::span<const WTS_PROCESS_INFOW>(list.get(), count)) {
    if (entry.ProcessId != pid || entry.SessionId != session) continue;
    if (!entry.pUserSid || !IsValidSid(entry.pUserSid)) return std::nullopt;
    return std::string(static_cast<const char*>(entry.pUserSid), GetLengthSid(entry.pUserSid));
  }
  return std::nullopt;
}

}  // namespace molvera

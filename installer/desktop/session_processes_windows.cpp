#include "installer/desktop/session_processes_windows.h"

#include <windows.h>
#include <wtsapi32.h>

#include <span>
#include <string>

#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

using EnumerateProcessesFunction = decltype(&WTSEnumerateProcessesW);
using QuerySessionFunction = decltype(&WTSQuerySessionInformationW);
using FreeMemoryFunction = decltype(&WTSFreeMemory);

// The functions of wtsapi32.dll used here; each one only with the one that
// frees what it gives. The library is kept once loaded: the answers are its
// memory.
struct SessionFunctions {
  EnumerateProcessesFunction enumerate = nullptr;
  QuerySessionFunction query = nullptr;
  FreeMemoryFunction free = nullptr;
};

const SessionFunctions& sessionFunctions() {
  static const SessionFunctions functions = [] {
    static const SystemLibrary wtsapi32(L"wtsapi32.dll");
    const SessionFunctions found{wtsapi32.Find<EnumerateProcessesFunction>("WTSEnumerateProcessesW"),
                                 wtsapi32.Find<QuerySessionFunction>("WTSQuerySessionInformationW"),
                                 wtsapi32.Find<FreeMemoryFunction>("WTSFreeMemory")};
    return found.free ? found : SessionFunctions{};
  }();
  return functions;
}

// Memory wtsapi32.dll gave, given back to it. Such memory exists only once
// its free function was found.
template <typename Pointer>
struct SessionMemoryTraits {
  using Value = Pointer;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value memory) { return memory != nullptr; }
  static bool Close(Value memory) {
    sessionFunctions().free(memory);
    return true;
  }
};
using UniqueProcessList = UniqueHandle<SessionMemoryTraits<WTS_PROCESS_INFOW*>>;
using UniqueSessionText = UniqueHandle<SessionMemoryTraits<wchar_t*>>;

// One text of this process's session (WTSUserName, WTSDomainName); "" when
// the session gives none.
std::wstring sessionText(WTS_INFO_CLASS what) {
  const SessionFunctions& functions = sessionFunctions();
  if (!functions.query) return L"";
  wchar_t* raw = nullptr;
  DWORD bytes = 0;
  if (!functions.query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &raw, &bytes)) return L"";
  const UniqueSessionText text(raw);
  if (!text) return L"";
  // The byte count includes the final zero; a text without one ends at the count.
  const size_t most = bytes / sizeof(wchar_t);
  size_t length = 0;
  while (length < most && text.get()[length] != L'\0') ++length;
  return std::wstring(text.get(), length);
}

}  // namespace

std::optional<Account> SessionUserNames() {
  // Both names or none: a bare user name could be another domain's account.
  const std::wstring user = sessionText(WTSUserName);
  if (user.empty()) return std::nullopt;
  const std::wstring domain = sessionText(WTSDomainName);
  if (domain.empty()) return std::nullopt;
  return Account{.sid = "", .domain = Narrow(domain), .user = Narrow(user)};
}

std::optional<std::string> SessionProcessUserSid(std::uint32_t pid) {
  // The same pid in another session would be another process than the one
  // asked about, which runs on this process's desktop.
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  const SessionFunctions& functions = sessionFunctions();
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

/*
 * Asks the Restart Manager which processes hold a set of files. The four entry points come from a
 * table a test installs or else from rstrtmgr.dll, loaded once from System32. A Session is started
 * before the files are registered and is ended on every return. The list is then requested,
 * growing the buffer to the size the system reports, and each entry becomes a holder with its
 * process identity and display name.
 */
#include "common/restart_manager_windows.h"

#include <atomic>

#include "common/system_library_windows.h"

namespace molvera {
namespace {

std::atomic<const RestartManagerCalls*> calls_for_testing{nullptr};

// rstrtmgr.dll's calls, loaded from System32 on first use: at the check
// before an update's swap, or when a copy has failed on a held file.
const RestartManagerCalls* SystemCalls() {
  static const SystemLibrary library(L"rstrtmgr.dll");
  static const RestartManagerCalls calls{
      library.Find<decltype(&RmStartSession)>("RmStartSession"),
      library.Find<decltype(&RmRegisterResources)>("RmRegisterResources"),
      library.Find<decltype(&RmGetList)>("RmGetList"),
      library.Find<decltype(&RmEndSession)>("RmEndSession"),
  };
  // One missing entry point makes the whole table unusable. Both statics are built once, so every
  // later call gets null too.
  if (!calls.start_session || !calls.register_resources || !calls.get_list || !calls.end_session) return nullptr;
  return &calls;
}

// A session, ended on every path.
class Session {
 public:
  explicit Session(const RestartManagerCalls& calls) : calls_(calls) {
    // The call needs a buffer for the session key, with one extra slot for its null; the key is
    // not used afterwards.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    started_ = calls_.start_session(&handle_, 0, key) == ERROR_SUCCESS;
  }
  ~Session() {
    // Only a started session is ended; after a failed start handle_ means nothing.
    if (started_) (void)calls_.end_session(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return started_; }
  DWORD handle() const { return handle_; }

 private:
  const RestartManagerCalls& calls_;
  DWORD handle_ = 0;
  bool started_ = false;
};

// The list changes while it is read when a holder starts or ends; a few
// tries are enough for a moment of quiet.
constexpr int kListAttempts = 4;

}  // namespace

std::vector<RestartManagerHolder> RestartManagerHolders(const std::vector<std::wstring>& files) {
  std::vector<RestartManagerHolder> holders;
  // A table installed by a test takes precedence over the system library.
  const RestartManagerCalls* calls = calls_for_testing.load();
  if (!calls) calls = SystemCalls();
  if (!calls || files.empty()) return holders;
  const Session session(*calls);
  if (!session.started()) return holders;
  std::vector<LPCWSTR> names;
  // The pointers stay valid because files outlives names and is not changed meanwhile.
  for (const std::wstring& file : files) names.push_back(file.c_str());
  if (calls->register_resources(session.handle(), static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                                nullptr) != ERROR_SUCCESS) {
    return holders;
  }
  std::vector<RM_PROCESS_INFO> found;
  for (int attempt = 0; attempt < kListAttempts; ++attempt) {
    UINT needed = 0;
    // The first try passes a count of 0 and no buffer, which asks for the needed size through
    // ERROR_MORE_DATA.
    UINT count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD result = calls->get_list(session.handle(), &needed, &count, found.empty() ? nullptr : found.data(),
                                         &reasons);
    if (result == ERROR_SUCCESS) {
      // The count is clamped to the buffer's size, so a larger reported count never reads past
      // found.
      found.resize(count < found.size() ? count : found.size());
      for (const RM_PROCESS_INFO& info : found) {
        RestartManagerHolder holder{.process = info.Process};
        const WCHAR* name = info.strAppName;
        // The scan below is bounded by the array, which holds CCH_RM_MAX_APP_NAME + 1 characters,
        // so a name without a null stops at its end.
        size_t length = 0;
        while (length <= CCH_RM_MAX_APP_NAME && name[length] != L'\0') ++length;
        holder.app_name.assign(name, length);
        holders.push_back(std::move(holder));
      }
      return holders;
    }
    // Any error other than a too-small buffer gives up with no holders.
    if (result != ERROR_MORE_DATA) return holders;
    // Sized to the reported need. If a holder appears before the next try, it fails again with a
    // new need; after kListAttempts tries the result is empty.
    found.assign(needed, RM_PROCESS_INFO{});
  }
  return holders;
}

void SetRestartManagerForTesting(const RestartManagerCalls* calls) { calls_for_testing = calls; }

}  // namespace molvera

#include "installer/desktop/start_as_desktop_user_windows.h"

#include <windows.h>
#include <userenv.h>

#include <atomic>
#include <optional>
#include <vector>

#include "common/system_library_windows.h"
#include "common/user32_windows.h"
#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"

namespace molvera {
namespace {

std::atomic<bool> own_token_for_testing{false};

using CreateEnvironmentBlockFunction = decltype(&CreateEnvironmentBlock);
using DestroyEnvironmentBlockFunction = decltype(&DestroyEnvironmentBlock);

struct EnvironmentFunctions {
  CreateEnvironmentBlockFunction create = nullptr;
  DestroyEnvironmentBlockFunction destroy = nullptr;
};

// Both or none; userenv.dll is kept once loaded.
const EnvironmentFunctions& environmentFunctions() {
  static const EnvironmentFunctions functions = [] {
    static const SystemLibrary userenv(L"userenv.dll");
    const EnvironmentFunctions found{userenv.Find<CreateEnvironmentBlockFunction>("CreateEnvironmentBlock"),
                                     userenv.Find<DestroyEnvironmentBlockFunction>("DestroyEnvironmentBlock")};
    return found.create && found.destroy ? found : EnvironmentFunctions{};
  }();
  return functions;
}

// An environment block of userenv.dll, given back to it.
struct EnvironmentBlockTraits {
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value block) { return block != nullptr; }
  static bool Close(Value block) { return environmentFunctions().destroy(block) != FALSE; }
};
using UniqueEnvironmentBlock = UniqueHandle<EnvironmentBlockTraits>;

// A process attribute list, deleted before its memory goes.
class ParentAttribute {
 public:
  explicit ParentAttribute(HANDLE parent) : parent_(parent) {
    SIZE_T size = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // asks for the size only
    if (size == 0) return;
    memory_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    // The value is read when the process is made: parent_ outlives the call.
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent_, sizeof(parent_), nullptr,
                                   nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~ParentAttribute() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  ParentAttribute(const ParentAttribute&) = delete;
  ParentAttribute& operator=(const ParentAttribute&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE parent_;
  std::vector<void*> memory_;  // pointer-aligned
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// TOKEN_USER of token, in a buffer aligned for its pointer; empty when it
// cannot be read.
std::vector<void*> tokenUser(HANDLE token) {
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // asks for the size only
  if (size < sizeof(TOKEN_USER)) return {};
  std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

std::optional<DWORD> tokenDword(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD value = 0;
  DWORD size = 0;
  if (!GetTokenInformation(token, what, &value, sizeof(value), &size)) return std::nullopt;
  return value;
}

// The token that would run the new program: the installer's account, in
// this session, not elevated.
bool isTheDesktopUsersToken(HANDLE token) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueKernelHandle own(raw);
  const std::vector<void*> own_user = tokenUser(own.get());
  const std::vector<void*> user = tokenUser(token);
  if (own_user.empty() || user.empty()) return false;
  PSID own_sid = reinterpret_cast<const TOKEN_USER*>(own_user.data())->User.Sid;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  if (!IsValidSid(own_sid) || !IsValidSid(sid) || !EqualSid(own_sid, sid)) return false;
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  if (tokenDword(token, TokenSessionId) != session) return false;
  return tokenDword(token, TokenElevation) == 0u;
}

// The shell's process, opened to be a parent, and a primary duplicate of its
// token, checked.
struct DesktopUser {
  UniqueKernelHandle shell;
  UniqueKernelHandle token;
  DWORD error = ERROR_SUCCESS;
};

constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                               TOKEN_ADJUST_SESSIONID;

DesktopUser duplicateOf(HANDLE process) {
  DesktopUser user;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &raw)) {
    user.error = GetLastError();
    return user;
  }
  const UniqueKernelHandle token(raw);
  raw = nullptr;
  if (!DuplicateTokenEx(token.get(), kTokenAccess, nullptr, SecurityImpersonation, TokenPrimary, &raw)) {
    user.error = GetLastError();
    return user;
  }
  user.token.reset(raw);
  return user;
}

DesktopUser ownTokenForTesting() {
  DesktopUser user = duplicateOf(GetCurrentProcess());
  HANDLE self = nullptr;
  if (user.error == ERROR_SUCCESS &&
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, PROCESS_CREATE_PROCESS |
                       PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    user.error = GetLastError();
  }
  user.shell.reset(self);
  return user;
}

DesktopUser desktopUser() {
  if (own_token_for_testing.load()) return ownTokenForTesting();
  DesktopUser user;
  const std::optional<std::uint32_t> pid = DesktopShellProcessId();
  if (!pid) {
    user.error = ERROR_NOT_FOUND;
    return user;
  }
  user.shell.reset(OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!user.shell) {
    user.error = GetLastError();
    return user;
  }
  DesktopUser duplicate = duplicateOf(user.shell.get());
  if (duplicate.error != ERROR_SUCCESS) {
    user.error = duplicate.error;
    return user;
  }
  // Whatever now runs under that id, the token is what counts.
  if (!isTheDesktopUsersToken(duplicate.token.get())) {
    user.error = ERROR_BAD_TOKEN_TYPE;
    return user;
  }
  user.token = std::move(duplicate.token);
  return user;
}

DesktopStart failed(DWORD error) {
  DesktopStart start;
  start.error = error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  return start;
}

DesktopStart started(PROCESS_INFORMATION& process) {
  CloseHandle(process.hThread);
  DesktopStart start;
  start.process.reset(process.hProcess);
  // The new process's boxes come up in front, as this one's would: it was
  // started by the user, who is waiting for it.
  using AllowFunction = BOOL(WINAPI*)(DWORD);
  if (const auto allow = User32Function<AllowFunction>("AllowSetForegroundWindow")) (void)allow(process.dwProcessId);
  return start;
}

DesktopStart withToken(const DesktopUser& user, const std::wstring& program, std::wstring& command_line,
                       const std::wstring& folder, STARTUPINFOW& startup, DWORD flags) {
  PROCESS_INFORMATION process{};
  // Logon flags 0 and no environment: the user's own, from the profile.
  if (!CreateProcessWithTokenW(user.token.get(), 0, program.c_str(), command_line.data(), flags, nullptr,
                               folder.c_str(), &startup, &process)) {
    return failed(GetLastError());
  }
  return started(process);
}

DesktopStart underShell(const DesktopUser& user, const std::wstring& program, std::wstring& command_line,
                        const std::wstring& folder, const STARTUPINFOW& startup, DWORD flags) {
  // Without a block of its own the new process would inherit this one's
  // environment: the elevated logon's.
  const EnvironmentFunctions& environment = environmentFunctions();
  if (!environment.create) return failed(GetLastError());
  void* raw = nullptr;
  if (!environment.create(&raw, user.token.get(), FALSE)) return failed(GetLastError());
  const UniqueEnvironmentBlock block(raw);
  const ParentAttribute parent(user.shell.get());
  if (!parent.list()) return failed(GetLastError());
  STARTUPINFOEXW extended{};
  extended.StartupInfo = startup;
  extended.StartupInfo.cb = sizeof(extended);
  extended.lpAttributeList = parent.list();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.get(), folder.c_str(),
                      &extended.StartupInfo, &process)) {
    return failed(GetLastError());
  }
  return started(process);
}

// TokenElevation of the process's token: an administrator's full token, not
// a filtered one. nullopt when the token cannot be read.
std::optional<bool> elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  const std::optional<DWORD> elevation = tokenDword(token.get(), TokenElevation);
  if (!elevation) return std::nullopt;
  return *elevation != 0;
}

// Whether this process's token is the full half of a split pair: only then
// can the shell of the same account and session hold the filtered half. An
// ordinary run (the filtered half, or a standard user's one token) and UAC
// off (one elevated token) give no. Wine gives every process the full half.
bool fullOfSplitToken() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueKernelHandle token(raw);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size)) return false;
  return type == TokenElevationTypeFull;
}

}  // namespace

DesktopStart StartAsDesktopUser(DesktopRoute route, const std::string& program, const std::string& folder,
                                bool hidden) {
  const DesktopUser user = desktopUser();
  if (user.error != ERROR_SUCCESS) return failed(user.error);
  const std::wstring wide_program = Widen(program);
  std::wstring command_line = L"\"" + wide_program + L"\"";
  const std::wstring wide_folder = Widen(folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  DWORD flags = CREATE_DEFAULT_ERROR_MODE;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  }
  return route == DesktopRoute::kWithToken ? withToken(user, wide_program, command_line, wide_folder, startup, flags)
                                           : underShell(user, wide_program, command_line, wide_folder, startup, flags);
}

bool ElevatedAboveDesktopShell() {
  if (own_token_for_testing.load()) return true;
  // Asked first: it needs neither user32.dll nor the shell's process.
  if (!fullOfSplitToken()) return false;
  if (!elevated(GetCurrentProcess()).value_or(false)) return false;
  const std::optional<std::uint32_t> shell_pid = DesktopShellProcessId();
  if (!shell_pid) return false;
  const UniqueKernelHandle shell(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *shell_pid));
  if (!shell) return false;  // another account's shell: it keeps an administrator out
  return elevated(shell.get()) == false;
}

void TakeOwnTokenAsDesktopUserForTesting(bool on) { own_token_for_testing = on; }

}  // namespace molvera

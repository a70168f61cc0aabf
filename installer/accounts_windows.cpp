#include "installer/accounts_windows.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "common/ui_windows.h"
#include "common/unique_handle_windows.h"
#include "common/user32_windows.h"
#include "common/utf8.h"
#include "installer/messages.h"
#include "installer/session_processes_windows.h"

namespace molvera {
namespace {

struct DesktopOverride {
  bool set = false;
  std::optional<Account> account;
};

DesktopOverride& desktopOverride() {
  static DesktopOverride value;
  return value;
}

// LookupAccountSidW's names, asked again with the sizes it gives when the
// first buffers are too small.
bool LookUpNames(PSID sid, Account& account) {
  std::vector<wchar_t> user(64), domain(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD user_size = static_cast<DWORD>(user.size());
    DWORD domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, user.data(), &user_size, domain.data(), &domain_size, &use)) {
      account.user = Narrow(user.data());
      account.domain = Narrow(domain.data());
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    user.resize(user_size + 1);
    domain.resize(domain_size + 1);
  }
  return false;
}

// The SID's text (S-1-5-21-...), for an account that has no name to show.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "";
  const UniqueLocalMemory owner(text);
  return Narrow(text);
}

// The account of sid with its names; one without a name shows its SID's text.
std::optional<Account> SidAccount(PSID sid) {
  if (!sid || !IsValidSid(sid)) return std::nullopt;
  Account account;
  account.sid.assign(static_cast<const char*>(sid), GetLengthSid(sid));
  if (!LookUpNames(sid, account)) {
    account.domain.clear();
    account.user = SidText(sid);
    if (account.user.empty()) return std::nullopt;  // nothing that could be shown
  }
  return account;
}

std::optional<Account> TokenAccount(HANDLE token) {
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // asks for the size only
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  // TOKEN_USER holds a pointer: the buffer keeps the alignment of one.
  std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  return SidAccount(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::optional<Account> desktopAccount() {
  const DesktopOverride& forced = desktopOverride();
  return forced.set ? forced.account : DesktopShellAccount();
}

}  // namespace

std::optional<Account> OwnAccount() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  return TokenAccount(token.get());
}

std::optional<Account> DesktopShellAccount() {
  const std::optional<std::uint32_t> pid = DesktopShellProcessId();
  if (!pid) return std::nullopt;
  if (std::optional<Account> owner = ProcessOwnerFromToken(*pid)) return owner;
  // Elevated with another account's password: the shell was made with its
  // user's default security, which lets neither this account nor its
  // administrators' group open it. Its owner is still in the session's list.
  return ProcessOwnerFromSessionList(*pid);
}

std::optional<std::uint32_t> DesktopShellProcessId() {
  using GetShellWindowFunction = HWND(WINAPI*)();
  using GetWindowThreadProcessIdFunction = DWORD(WINAPI*)(HWND, DWORD*);
  const auto shell_window = User32Function<GetShellWindowFunction>("GetShellWindow");
  const auto window_process = User32Function<GetWindowThreadProcessIdFunction>("GetWindowThreadProcessId");
  if (!shell_window || !window_process) return std::nullopt;
  HWND shell = shell_window();
  if (!shell) return std::nullopt;
  DWORD pid = 0;
  if (!window_process(shell, &pid) || pid == 0) return std::nullopt;
  return pid;
}

std::optional<Account> ProcessOwnerFromToken(std::uint32_t pid) {
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  return TokenAccount(token.get());
}

std::optional<Account> ProcessOwnerFromSessionList(std::uint32_t pid) {
  std::optional<std::string> sid = SessionProcessUserSid(pid);
  if (!sid) return std::nullopt;
  return SidAccount(sid->data());
}

std::string MachineName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  return Narrow(std::wstring_view(name, size));
}

bool InstallsForThisDesktop() {
  const std::optional<std::string> question = ForeignAccountQuestion(OwnAccount(), desktopAccount(), MachineName());
  return !question || Ask(messages::kCaption, *question);
}

void SetDesktopAccountForTesting(std::optional<Account> desktop) {
  desktopOverride() = DesktopOverride{true, std::move(desktop)};
}

}  // namespace molvera

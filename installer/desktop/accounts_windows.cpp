#include "installer/desktop/accounts_windows.h"

#include <windows.h>
#include <sddl.h>
#define SECURITY_WIN32
#include <secext.h>

#include <vector>

#include "common/system_library_windows.h"
#include "common/ui_windows.h"
#include "common/unique_handle_windows.h"
#include "common/user32_windows.h"
#include "common/utf8.h"
#include "installer/messages.h"
#include "installer/desktop/session_processes_windows.h"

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

// True when bytes are one whole SID: revision 1, then as many sub-authorities
// as its count says, and nothing after them.
bool holdsSid(const std::string& bytes) {
  if (bytes.size() < 8 || bytes[0] != SID_REVISION) return false;
  if (bytes.size() != 8 + 4 * static_cast<size_t>(static_cast<unsigned char>(bytes[1]))) return false;
  return IsValidSid(const_cast<char*>(bytes.data())) != FALSE;
}

// The SID bytes of the token's user; "" when the token cannot be read.
std::string TokenUserSid(HANDLE token) {
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // asks for the size only
  if (size < sizeof(TOKEN_USER)) return "";
  // TOKEN_USER holds a pointer: the buffer keeps the alignment of one.
  std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return "";
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!sid || !IsValidSid(sid)) return "";
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::optional<Account> TokenAccount(HANDLE token) {
  std::string sid = TokenUserSid(token);
  if (sid.empty()) return std::nullopt;
  return SidAccount(sid.data());
}

std::string ownTokenSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return "";
  const UniqueKernelHandle token(raw);
  return TokenUserSid(token.get());
}

// "DOMAIN\user" of this process's logon, as GetUserNameExW gives it from the
// logon itself (NameSamCompatible is the one form that needs no directory);
// "" when it cannot be had. secur32.dll is loaded from System32 on first use.
std::wstring logonName() {
  using GetUserNameExFunction = decltype(&GetUserNameExW);
  static const SystemLibrary secur32(L"secur32.dll");
  const auto user_name = secur32.Find<GetUserNameExFunction>("GetUserNameExW");
  if (!user_name) return L"";
  std::vector<wchar_t> name(256);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONG size = static_cast<ULONG>(name.size());
    if (user_name(NameSamCompatible, name.data(), &size)) return std::wstring(name.data(), size);
    if (GetLastError() != ERROR_MORE_DATA) return L"";
    name.resize(size + 1);
  }
  return L"";
}

// "PC-CAJA" and "ana" of "PC-CAJA\ana"; empty names when there is no such form.
Account splitName(const std::wstring& name) {
  Account names;
  const size_t slash = name.find(L'\\');
  if (slash != std::wstring::npos && slash > 0 && slash + 1 < name.size()) {
    names.domain = Narrow(std::wstring_view(name).substr(0, slash));
    names.user = Narrow(std::wstring_view(name).substr(slash + 1));
  }
  return names;
}

// The facts of the running system, or in a test build the desktop's account
// it was given.
class SystemAccountFacts final : public AccountFacts {
 public:
  std::optional<Account> Own() override {
    Account own;
    own.sid = ownTokenSid();
    if (own.sid.empty()) return std::nullopt;
    return own;
  }
  Account OwnLogonNames() override { return splitName(logonName()); }
  std::optional<Account> SessionUser() override {
    const DesktopOverride& forced = desktopOverride();
    return forced.set ? forced.account : SessionUserNames();
  }
  std::optional<std::string> SidOfNames(const Account& names) override { return AccountSidOfNames(names); }
  std::optional<Account> ShellOwner() override {
    return desktopOverride().set ? std::nullopt : DesktopShellAccount();
  }
  Account Named(const Account& known) override {
    Account named = known;
    if (!holdsSid(known.sid)) return named;  // given by a test build, names and all
    PSID sid = const_cast<char*>(known.sid.data());
    if (LookUpNames(sid, named) || !named.user.empty()) return named;
    named.domain.clear();
    named.user = SidText(sid);
    return named;
  }
};

}  // namespace

std::optional<Account> OwnAccount() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  return TokenAccount(token.get());
}

std::optional<Account> OwnLogonAccount() {
  SystemAccountFacts facts;
  std::optional<Account> own = facts.Own();
  if (!own) return std::nullopt;
  const Account names = facts.OwnLogonNames();
  own->domain = names.domain;
  own->user = names.user;
  return own;
}

std::optional<std::string> AccountSidOfNames(const Account& names) {
  if (names.domain.empty() || names.user.empty()) return std::nullopt;
  const std::wstring qualified = Widen(names.domain + "\\" + names.user);
  std::vector<void*> sid(SECURITY_MAX_SID_SIZE / sizeof(void*) + 1);
  std::vector<wchar_t> domain(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD sid_size = static_cast<DWORD>(sid.size() * sizeof(void*));
    DWORD domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use;
    if (LookupAccountNameW(nullptr, qualified.c_str(), sid.data(), &sid_size, domain.data(), &domain_size, &use)) {
      // A name of a domain or of nothing left is not an account that logs on.
      if (use == SidTypeDomain || use == SidTypeDeletedAccount || use == SidTypeInvalid || use == SidTypeUnknown ||
          !IsValidSid(sid.data())) {
        return std::nullopt;
      }
      return std::string(reinterpret_cast<const char*>(sid.data()), GetLengthSid(sid.data()));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    sid.resize(sid_size / sizeof(void*) + 1);
    domain.resize(domain_size + 1);
  }
  return std::nullopt;
}

bool SessionUserIsOwnAccount() {
  SystemAccountFacts facts;
  return SessionUserIsOwnAccount(facts, MachineName());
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
  SystemAccountFacts facts;
  const std::optional<std::string> question = ForeignAccountQuestion(facts, MachineName());
  return !question || Ask(messages::kCaption, *question);
}

void SetDesktopAccountForTesting(std::optional<Account> desktop) {
  desktopOverride() = DesktopOverride{true, std::move(desktop)};
}

}  // namespace molvera

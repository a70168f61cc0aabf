#include "installer/single_instance_windows.h"

#include "common/own_user_security_windows.h"

namespace molvera {
namespace {

constexpr wchar_t kBaseName[] = L"KALDEN_Molvera_Instalador_";

enum class Outcome { kHeld, kAnotherRunning, kRefused, kFailed };

// Creates or opens the mutex `name` with security; only its existence is
// used, so no more than SYNCHRONIZE is asked for: an installer elevated and
// one that is not, of one account, open each other's.
Outcome take(const std::wstring& name, OwnUserOnly& security, UniqueKernelHandle& mutex) {
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.descriptor(), FALSE};
  mutex.reset(CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE));
  const DWORD error = GetLastError();
  if (mutex) return error == ERROR_ALREADY_EXISTS ? Outcome::kAnotherRunning : Outcome::kHeld;
  // Ours always admit this account: a name it cannot open is someone else's.
  return error == ERROR_ACCESS_DENIED ? Outcome::kRefused : Outcome::kFailed;
}

}  // namespace

std::wstring GlobalInstanceName(const std::wstring& sid_text) { return L"Global\\" + (kBaseName + sid_text); }
std::wstring LocalInstanceName(const std::wstring& sid_text) { return L"Local\\" + (kBaseName + sid_text); }

SingleInstance::SingleInstance() {
  OwnUserOnly security;
  if (!security.Init(MUTEX_ALL_ACCESS)) return;  // no name to hold: this one goes on
  Outcome outcome = Outcome::kFailed;
  for (const std::wstring& name : {GlobalInstanceName(security.sid_text()), LocalInstanceName(security.sid_text())}) {
    outcome = take(name, security, mutex_);
    if (outcome == Outcome::kHeld || outcome == Outcome::kAnotherRunning) {
      name_ = name;
      break;
    }
  }
  // Refused in this session too: as before, taken for another installer
  // rather than risking two over one folder.
  another_running_ = outcome == Outcome::kAnotherRunning || outcome == Outcome::kRefused;
}

}  // namespace molvera

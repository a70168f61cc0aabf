#include "installer/single_instance_windows.h"

namespace molvera {

SingleInstance::SingleInstance() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\KALDEN_Molvera_Instalador")) {
  // ERROR_ACCESS_DENIED: an installer started as administrator holds it, and
  // its security keeps an ordinary one from opening it.
  DWORD error = GetLastError();
  another_running_ = mutex_ ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
}

}  // namespace molvera

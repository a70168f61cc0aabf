// One installer at a time for each account, in whichever session it runs (the
// console and a remote desktop of one account are one user): two would work
// on the same ".nuevo" files, and one could rename the other's half-written
// file into place.
#pragma once

#include <string>

#include "common/unique_handle_windows.h"

namespace molvera {

// The named mutex Global\KALDEN_Molvera_Instalador_<the account's SID>, for
// that account alone, held from construction to destruction (for the
// installer: its whole run). Where the global name cannot be had (a name
// another account made first, a namespace the system refuses), the same name
// under Local\, for this session.
class SingleInstance {
 public:
  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another installer of this account held the mutex already. A
  // mutex that cannot be made for any other reason does not stop this one.
  bool another_running() const { return another_running_; }

  // The name held ("Global\..." or "Local\..."); "" when none could be had.
  const std::wstring& name() const { return name_; }

 private:
  UniqueKernelHandle mutex_;
  bool another_running_ = false;
  std::wstring name_;
};

// The names SingleInstance tries, in order, for the account whose SID is sid_text.
std::wstring GlobalInstanceName(const std::wstring& sid_text);
std::wstring LocalInstanceName(const std::wstring& sid_text);

}  // namespace molvera

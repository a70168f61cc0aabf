// One installer at a time for each logged-on user: two would work on the same
// ".nuevo" files, and one could rename the other's half-written file into place.
#pragma once

#include "common/unique_handle_windows.h"

namespace molvera {

// The named mutex Local\KALDEN_Molvera_Instalador, held from construction to
// destruction (for the installer: its whole run).
class SingleInstance {
 public:
  SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another installer of this session held the mutex already. A
  // mutex that cannot be made for any other reason does not stop this one.
  bool another_running() const { return another_running_; }

 private:
  UniqueKernelHandle mutex_;
  bool another_running_ = false;
};

}  // namespace molvera

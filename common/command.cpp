#include "common/command.h"

#include "common/format.h"

namespace molvera {

void Hide(Command& command) { command.startup = StartupAttributes{true, kCreateNoWindow}; }

void Detach(Command& command) { command.startup = StartupAttributes{true, kCreateNoWindow | kCreateNewProcessGroup}; }

Error ExitCodeError(std::string_view program, uint32_t exit_code) {
  return Error{Format("%s terminó con el código de salida %d", program, static_cast<unsigned long long>(exit_code))};
}

}  // namespace molvera

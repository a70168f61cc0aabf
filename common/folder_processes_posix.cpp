#include "common/folder_processes.h"

namespace molvera {

// The native build runs no program of the product's: there is nothing to wait for.
void WaitForProcessesIn(const std::vector<std::string>&, std::chrono::milliseconds) {}

}  // namespace molvera

#include "installer/uninstall_windows.h"

#include "common/process_windows.h"
#include "installer/listing_facts_windows.h"
#include "installer/uninstall.h"

namespace molvera {

void registerUninstall(const std::string& dest) { registerUninstall(dest, listingFacts()); }

void registerUninstall(const std::string& dest, const ListingFacts& facts) {
  for (const Command& command : uninstallCommands(dest, facts)) {
    // A missing reg.exe or a refused write only leaves the entry incomplete.
    (void)RunAndWait(command);
  }
}

}  // namespace molvera

#include "installer/desktop/uninstall_windows.h"

#include "common/process_windows.h"
#include "installer/desktop/listing_facts_windows.h"
#include "installer/desktop/uninstall.h"

namespace molvera {

void registerUninstall(const std::string& dest) { registerUninstall(dest, listingFacts()); }

void registerUninstall(const std::string& dest, const ListingFacts& facts) {
  // All at once: the values are independent, and each reg.exe is a whole
  // process start. A missing reg.exe or a refused write only leaves the
  // entry incomplete.
  (void)RunAllAndWait(uninstallCommands(dest, facts));
}

}  // namespace molvera

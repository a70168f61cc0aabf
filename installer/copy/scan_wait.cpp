#include "installer/copy/scan_wait.h"

#include "common/format.h"
#include "common/hold_retry.h"
#include "installer/archive/shown_name.h"
#include "installer/copy/extract.h"
#include "installer/copy/staging.h"

namespace molvera {

Status waitForScan(const std::string& target, FileOps& ops, const std::function<bool()>& superseded) {
  const std::string temp = temporaryOf(target);
  HoldRetry scan(kScanBudget, kLongestScanPause);
  Status probed = ops.ProbeReplaceable(temp);
  while (!probed.ok()) {
    if (superseded && superseded()) return Fail("");
    if (!scan.PauseBeforeRetry(probed.error())) break;
    probed = ops.ProbeReplaceable(temp);
  }
  if (probed.ok() || !probed.error().transient) return probed;
  return Fail(Format("no se pudo colocar %s: otro programa (por ejemplo, el antivirus) sigue leyendo el archivo nuevo",
                     shownName(target)));
}

}  // namespace molvera

#include "installer/copy/scan_wait.h"

#include <algorithm>

#include "common/format.h"
#include "common/hold_retry.h"
#include "installer/archive/shown_name.h"
#include "installer/copy/extract.h"
#include "installer/copy/staging.h"

namespace molvera {

Status scanHoldFailure(const std::string& target) {
  return Fail(Format("no se pudo colocar %s: otro programa (por ejemplo, el antivirus) sigue leyendo el archivo nuevo",
                     shownName(target)));
}

ScanWaits::ScanWaits(size_t threads) : waited_ms_(new std::atomic<long long>[threads]), threads_(threads) {
  for (size_t at = 0; at < threads; ++at) waited_ms_[at] = 0;
}

Status waitForScan(const std::string& target, FileOps& ops, const std::function<bool()>& superseded,
                   ScanWaits* waits, size_t worker) {
  const std::string temp = temporaryOf(target);
  std::atomic<long long>* waited = waits && worker < waits->threads_ ? &waits->waited_ms_[worker] : nullptr;
  // The budget until the next sign of progress, within what is left of the cap.
  const auto budget = [waited] {
    const long long left = waited ? kScanCap.count() - waited->load() : kScanBudget.count();
    return std::chrono::milliseconds(std::clamp<long long>(left, 0, kScanBudget.count()));
  };
  HoldRetry scan(budget(), kLongestScanPause);
  unsigned long long seen = waits ? waits->freed_.load() : 0;
  Status probed = ops.ProbeReplaceable(temp);
  bool held = false;
  while (!probed.ok()) {
    if (superseded && superseded()) return Fail("");
    if (waits && waits->freed_.load() != seen) {
      // Another held temporary came free: the scanner is moving on.
      seen = waits->freed_.load();
      scan = HoldRetry(budget(), kLongestScanPause);
    }
    const long long before = scan.waited().count();
    if (!scan.PauseBeforeRetry(probed.error())) break;
    if (waited) *waited += scan.waited().count() - before;
    held = true;
    probed = ops.ProbeReplaceable(temp);
  }
  if (probed.ok()) {
    if (held && waits) waits->Freed();
    return probed;
  }
  if (!probed.error().transient) return probed;
  return scanHoldFailure(target);
}

}  // namespace molvera

// The scan of a fresh file. A virus scanner reads each new file after its
// close, often without letting it be renamed or deleted meanwhile, for
// seconds on a large executable. Before the swap every temporary must be
// free to take its name, so a scan of one of this run's own temporaries is
// waited out, much longer than a brief hold on an old file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace molvera {

class FileOps;

// The wait for one temporary: growing pauses (those of common/hold_retry.h,
// whose test hook replaces them too), none longer than kLongestScanPause,
// kScanBudget in all.
inline constexpr std::chrono::milliseconds kScanBudget{30000};
inline constexpr std::chrono::milliseconds kLongestScanPause{1000};
// The waits of all temporaries together, on each of the copy's threads.
inline constexpr std::chrono::milliseconds kScanCap{300000};

// "no se pudo colocar <target>: otro programa (por ejemplo, el antivirus)
// sigue leyendo el archivo nuevo", target as the user knows it (shownName).
Status scanHoldFailure(const std::string& target);

// The scans of one copy, waited out on its threads. A scanner that queues
// its scans takes one fresh file after another, so a fixed budget per file
// would fail a big update, and one for all files a slow but steady scanner:
// a wait fails once no temporary that was held has come free for
// kScanBudget, or once its thread has waited kScanCap in all.
class ScanWaits {
 public:
  explicit ScanWaits(size_t threads);
  // A temporary that was held has come free.
  void Freed() { ++freed_; }

 private:
  friend Status waitForScan(const std::string&, FileOps&, const std::function<bool()>&, ScanWaits*, size_t);
  std::atomic<unsigned long long> freed_{0};  // held temporaries that came free
  std::unique_ptr<std::atomic<long long>[]> waited_ms_;  // per thread
  size_t threads_;
};

// Whether the temporary of target can be renamed now (FileOps::
// ProbeReplaceable), waiting while another program holds it: kScanBudget,
// or, with waits (for the copy's thread worker), until waits says so. One
// still held then fails with scanHoldFailure; one refused otherwise, with
// the system's refusal. superseded, when given, is asked before each pause:
// once it says yes the wait ends with a failure nobody reads.
Status waitForScan(const std::string& target, FileOps& ops, const std::function<bool()>& superseded = {},
                   ScanWaits* waits = nullptr, size_t worker = 0);

}  // namespace molvera

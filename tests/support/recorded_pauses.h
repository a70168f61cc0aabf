// The pauses of common/hold_retry.h, recorded instead of slept while an
// instance lives. The copy's workers pause on threads of their own, so the
// record is locked.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/hold_retry.h"

namespace molvera::testing_support {

class RecordedPauses {
 public:
  RecordedPauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    pauses_.clear();
    SetRetrySleepHookForTesting([](std::chrono::milliseconds pause) {
      std::lock_guard<std::mutex> lock(mutex_);
      pauses_.push_back(pause.count());
    });
  }
  ~RecordedPauses() { SetRetrySleepHookForTesting(nullptr); }
  RecordedPauses(const RecordedPauses&) = delete;
  RecordedPauses& operator=(const RecordedPauses&) = delete;

  // Milliseconds, in order.
  std::vector<long long> pauses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }
  static long long total() {
    std::lock_guard<std::mutex> lock(mutex_);
    long long sum = 0;
    for (long long pause : pauses_) sum += pause;
    return sum;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<long long> pauses_;
};

// Every pause of one whole budget: 10, 20, 40, ..., 640 ms, then the 730 left of 2 s.
inline const std::vector<long long> kWholeHoldBudget = {10, 20, 40, 80, 160, 320, 640, 730};

}  // namespace molvera::testing_support

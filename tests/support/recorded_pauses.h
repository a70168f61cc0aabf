// The pauses of common/hold_retry.h, recorded instead of slept while an
// instance lives.
#pragma once

#include <chrono>
#include <vector>

#include "common/hold_retry.h"

namespace molvera::testing_support {

class RecordedPauses {
 public:
  RecordedPauses() {
    pauses_.clear();
    SetRetrySleepHookForTesting([](std::chrono::milliseconds pause) { pauses_.push_back(pause.count()); });
  }
  ~RecordedPauses() { SetRetrySleepHookForTesting(nullptr); }
  RecordedPauses(const RecordedPauses&) = delete;
  RecordedPauses& operator=(const RecordedPauses&) = delete;

  // Milliseconds, in order.
  const std::vector<long long>& pauses() const { return pauses_; }
  long long total() const {
    long long sum = 0;
    for (long long pause : pauses_) sum += pause;
    return sum;
  }

 private:
  static inline std::vector<long long> pauses_;
};

// Every pause of one whole budget: 10, 20, 40, ..., 640 ms, then the 730 left of 2 s.
inline const std::vector<long long> kWholeHoldBudget = {10, 20, 40, 80, 160, 320, 640, 730};

}  // namespace molvera::testing_support

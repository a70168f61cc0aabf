// Waiting out a file that another program holds for a moment. Virus
// scanners, the search indexer and Explorer's icon reader open fresh and old
// files briefly, and a program that has just ended may keep its executable
// mapped for tens of milliseconds; an operation that meets such a hold fails
// with an error marked transient and succeeds if repeated a little later.
#pragma once

#include <chrono>

#include "common/error.h"

namespace molvera {

// The first pause; each later one doubles, and all of them together stay
// within the budget (the last one is cut to fit).
inline constexpr std::chrono::milliseconds kFirstHoldPause{10};
inline constexpr std::chrono::milliseconds kHoldBudget{2000};

// One budget of pauses, for the operations on one file.
class HoldRetry {
 public:
  HoldRetry() = default;
  // A budget of another length, whose pauses stop doubling at longest.
  HoldRetry(std::chrono::milliseconds budget, std::chrono::milliseconds longest);

  // After a failed attempt: pauses and returns true when the failure is
  // transient and the budget is not spent; otherwise returns false at once.
  // Only one thread at a time may use one HoldRetry.
  bool PauseBeforeRetry(const Error& failure);

  std::chrono::milliseconds waited() const { return waited_; }

 private:
  std::chrono::milliseconds budget_ = kHoldBudget;
  std::chrono::milliseconds longest_ = kHoldBudget;
  std::chrono::milliseconds next_ = kFirstHoldPause;
  std::chrono::milliseconds waited_{0};
};

// Replaces the pause of every HoldRetry (nullptr: the real sleep again), so
// that tests see the pauses without waiting them out. The hook may be called
// from several threads at once.
using RetrySleepHook = void (*)(std::chrono::milliseconds);
void SetRetrySleepHookForTesting(RetrySleepHook hook);

}  // namespace molvera

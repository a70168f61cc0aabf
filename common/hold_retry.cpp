#include "common/hold_retry.h"

#include <algorithm>
#include <thread>

namespace molvera {
namespace {

RetrySleepHook sleep_hook = nullptr;

}  // namespace

bool HoldRetry::PauseBeforeRetry(const Error& failure) {
  if (!failure.transient || waited_ >= kHoldBudget) return false;
  const std::chrono::milliseconds pause = std::min(next_, kHoldBudget - waited_);
  if (sleep_hook) {
    sleep_hook(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
  waited_ += pause;
  next_ *= 2;
  return true;
}

void SetRetrySleepHookForTesting(RetrySleepHook hook) { sleep_hook = hook; }

}  // namespace molvera

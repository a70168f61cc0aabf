#include "common/hold_retry.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace molvera {
namespace {

std::atomic<RetrySleepHook> sleep_hook{nullptr};

}  // namespace

HoldRetry::HoldRetry(std::chrono::milliseconds budget, std::chrono::milliseconds longest)
    : budget_(budget), longest_(longest) {}

bool HoldRetry::PauseBeforeRetry(const Error& failure) {
  if (!failure.transient || waited_ >= budget_) return false;
  const std::chrono::milliseconds pause = std::min({next_, longest_, budget_ - waited_});
  if (RetrySleepHook hook = sleep_hook.load()) {
    hook(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
  waited_ += pause;
  next_ = std::min(next_ * 2, longest_);
  return true;
}

void SetRetrySleepHookForTesting(RetrySleepHook hook) { sleep_hook = hook; }

}  // namespace molvera

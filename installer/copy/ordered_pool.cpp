#include "installer/copy/ordered_pool.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "common/unexpected_failure.h"

namespace molvera {
namespace {

std::atomic<TakenItemHook> taken_item_hook{nullptr};
std::atomic<HelperStartHook> helper_start_hook{nullptr};

// The helper threads, joined on every way out of the run: a joinable thread
// destroyed unjoined ends the process.
class Helpers {
 public:
  explicit Helpers(size_t most) { threads_.reserve(most); }
  ~Helpers() {
    for (std::thread& thread : threads_) thread.join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Starts one more; false when it could not be started (the system refused
  // the thread, or memory ran out). Never grows the list past what was
  // reserved, so no thread already running is moved.
  template <typename Body>
  bool Start(size_t worker, Body body) {
    if (threads_.size() == threads_.capacity()) return false;
    try {
      if (HelperStartHook hook = helper_start_hook.load()) hook(worker);
      threads_.emplace_back(std::move(body));
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

size_t copyThreadsFor(size_t count) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({cores, kMaxCopyThreads, count}));
}

void OrderedRun::Work(size_t count, size_t worker,
                      const std::function<Status(size_t, size_t, const OrderedRun&)>& task) {
  for (;;) {
    const size_t index = next_.fetch_add(1);
    if (TakenItemHook hook = taken_item_hook.load()) hook(index);
    // An item after a known failure is not started; one before it still is,
    // even when a later item's failure was recorded first, so that the
    // earliest failure is always found.
    if (index >= count || failed_.load(std::memory_order_acquire) < index) return;
    Status status;
    try {
      status = task(index, worker, *this);
    } catch (...) {
      status = ErrorOfCurrentException();
    }
    if (status.ok()) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first_ || index < first_->index) {
      first_ = OrderedFailure{index, std::move(status)};
      failed_.store(index, std::memory_order_release);
    }
  }
}

std::optional<OrderedFailure> runInOrder(size_t count, size_t threads,
                                         const std::function<Status(size_t, size_t, const OrderedRun&)>& task) {
  OrderedRun run;
  {
    // Reserved before the first thread starts; without the memory for it,
    // this thread does the work alone.
    std::optional<Helpers> helpers;
    try {
      helpers.emplace(threads > 1 ? threads - 1 : 0);
    } catch (...) {
    }
    for (size_t worker = 1; helpers && worker < threads; ++worker) {
      if (!helpers->Start(worker, [&run, count, worker, &task] { run.Work(count, worker, task); })) break;
    }
    run.Work(count, 0, task);
  }
  return std::move(run.first_);
}

void SetTakenItemHookForTesting(TakenItemHook hook) { taken_item_hook = hook; }
void SetHelperStartHookForTesting(HelperStartHook hook) { helper_start_hook = hook; }

}  // namespace molvera

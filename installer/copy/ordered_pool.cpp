#include "installer/copy/ordered_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace molvera {

size_t copyThreadsFor(size_t count) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({cores, kMaxCopyThreads, count}));
}

void OrderedRun::Work(size_t count, size_t worker,
                      const std::function<Status(size_t, size_t, const OrderedRun&)>& task) {
  for (;;) {
    const size_t index = next_.fetch_add(1);
    // An item after a known failure is not started; one before it still is,
    // even when a later item's failure was recorded first, so that the
    // earliest failure is always found.
    if (index >= count || failed_.load(std::memory_order_acquire) < index) return;
    Status status = task(index, worker, *this);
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
  std::vector<std::thread> helpers;
  for (size_t worker = 1; worker < threads; ++worker) {
    // The library reports a thread the system refused by throwing; the run
    // then makes do with the threads it has (at least this one).
    try {
      helpers.emplace_back([&run, count, worker, &task] { run.Work(count, worker, task); });
    } catch (const std::system_error&) {
      break;
    }
  }
  run.Work(count, 0, task);
  for (std::thread& helper : helpers) helper.join();
  return std::move(run.first_);
}

}  // namespace molvera

// Work on a list, item by item in its order, on a few threads at once, with
// the outcome one thread going down the list would have had: the failure
// reported is that of the earliest item that failed, however the threads ran.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include "common/error.h"

namespace molvera {

// At most this many threads, however many cores: the copy waits mostly on
// the disk and on scanners, and each thread holds a buffer and a file open.
inline constexpr size_t kMaxCopyThreads = 8;

// The threads for count items: one per core, at most kMaxCopyThreads, never
// more than the items, at least one.
size_t copyThreadsFor(size_t count);

// An item that failed, and its error.
struct OrderedFailure {
  size_t index = 0;
  Status status;
};

// The state of one run, which its tasks may ask.
class OrderedRun {
 public:
  // Whether an item before index has failed: index's own outcome no longer
  // counts, and its task may stop (undoing what it did).
  bool Superseded(size_t index) const { return failed_.load(std::memory_order_acquire) < index; }

 private:
  friend std::optional<OrderedFailure> runInOrder(
      size_t count, size_t threads, const std::function<Status(size_t, size_t, const OrderedRun&)>& task);
  void Work(size_t count, size_t worker, const std::function<Status(size_t, size_t, const OrderedRun&)>& task);

  std::atomic<size_t> next_{0};
  std::atomic<size_t> failed_{static_cast<size_t>(-1)};
  std::mutex mutex_;
  std::optional<OrderedFailure> first_;
};

// Runs task(index, worker, run) for every index below count, handed out in
// increasing order to up to threads workers (this thread is worker 0; the
// others, as many as the system gives, 1 and up), so that a task may keep
// state per worker. Once an item has failed, no later one is started; those
// running go on or stop as their tasks decide, and their outcomes are
// ignored, since every item before the failed one was started before it.
// Returns the failure of the earliest item that failed, or nothing. An
// exception out of a task is that item's failure (ErrorOfCurrentException,
// common/unexpected_failure.h); a helper thread that cannot be started, for
// whatever reason, leaves the work to the threads already running.
std::optional<OrderedFailure> runInOrder(size_t count, size_t threads,
                                         const std::function<Status(size_t, size_t, const OrderedRun&)>& task);

// Called by a worker right after it took index, before it asks whether an
// earlier item failed (nullptr: nothing), so that tests can hold a worker in
// that instant. The hook may be called from several threads at once.
using TakenItemHook = void (*)(size_t index);
void SetTakenItemHookForTesting(TakenItemHook hook);

// Called before each helper thread is started, with its worker number
// (nullptr: nothing), so that tests can make the start throw.
using HelperStartHook = void (*)(size_t worker);
void SetHelperStartHookForTesting(HelperStartHook hook);

}  // namespace molvera

// Work on a list on a few threads with the outcome of one thread going down
// it: the earliest failure, and no item started once a failure is known.
#include "installer/copy/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace molvera {
namespace {

TEST(OrderedPoolTest, ThreadsAreBounded) {
  EXPECT_EQ(copyThreadsFor(0), 1u);
  EXPECT_EQ(copyThreadsFor(1), 1u);
  EXPECT_LE(copyThreadsFor(1000), kMaxCopyThreads);
  EXPECT_LE(copyThreadsFor(1000), std::max(1u, std::thread::hardware_concurrency()));
}

// Items 30 and 70 fail, the earlier one after a delay: its failure is the
// one returned, and past the failure only the items already handed out ran.
TEST(OrderedPoolTest, TheEarliestFailureWhateverTheTiming) {
  for (size_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::set<size_t> ran;
    std::atomic<bool> later_failed{false};
    std::optional<OrderedFailure> failed = runInOrder(200, threads, [&](size_t index, size_t worker, const OrderedRun&) {
      EXPECT_LT(worker, threads);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ran.insert(index);
      }
      if (index == 30) {
        for (int i = 0; i < 200 && !later_failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Fail("el 30");
      }
      if (index == 70) {
        later_failed = true;
        return Fail("el 70");
      }
      // Past the failure each item takes a while, so that a worker starts at
      // most one while the failure is being recorded.
      if (index > 70) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return Ok();
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->index, 30u);
    EXPECT_EQ(failed->status.message(), "el 30");
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(ran.count(i), 1u) << i;
    // Past it, only the items the other workers had started before the
    // failure was known: one each, and one more each at most.
    const size_t last = *ran.rbegin();
    EXPECT_LE(ran.size(), 71 + 2 * threads) << "ran up to " << last;
  }
}

// A task can tell that an earlier item failed, and stop.
TEST(OrderedPoolTest, ARunningTaskLearnsItIsSuperseded) {
  std::atomic<bool> saw{false}, started{false};
  std::optional<OrderedFailure> failed = runInOrder(2, 2, [&](size_t index, size_t, const OrderedRun& run) {
    if (index == 0) {
      for (int i = 0; i < 400 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Fail("el primero");
    }
    started = true;
    for (int i = 0; i < 400 && !run.Superseded(index); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    saw = run.Superseded(index);
    return Ok();
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->index, 0u);
  EXPECT_TRUE(saw);
}

TEST(OrderedPoolTest, NoFailureNoneReturned) {
  std::atomic<int> count{0};
  EXPECT_FALSE(runInOrder(500, 4, [&](size_t, size_t, const OrderedRun&) {
    ++count;
    return Ok();
  }));
  EXPECT_EQ(count, 500);
}

// Waits until flag is set, at most 30 s (a pool that never sets it fails
// the test instead of hanging it).
void WaitFor(std::mutex& mutex, std::condition_variable& changed, const bool& flag) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
}

// The instant between taking an item and asking whether an earlier one
// failed: the worker that took item 0 is held there until the other worker
// has run item 1, recorded its failure and taken the next index. Item 0 must
// still run and its failure be the one returned; a pool that stops at any
// failure, not only an earlier one, returns item 1's.
struct HeldFirstItem {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool later_recorded = false;

  static void Hook(size_t index) {
    if (index == 0) WaitFor(mutex, changed, later_recorded);
    if (index == 2) {
      std::lock_guard<std::mutex> lock(mutex);
      later_recorded = true;
      changed.notify_all();
    }
  }
};

TEST(OrderedPoolTest, AnEarlierItemTakenBeforeALaterFailureStillRuns) {
  HeldFirstItem::later_recorded = false;
  SetTakenItemHookForTesting(&HeldFirstItem::Hook);
  std::atomic<bool> first_ran{false};
  std::optional<OrderedFailure> failed = runInOrder(2, 2, [&](size_t index, size_t, const OrderedRun&) {
    if (index == 0) first_ran = true;
    return Fail(index == 0 ? "el 0" : "el 1");
  });
  SetTakenItemHookForTesting(nullptr);
  ASSERT_TRUE(HeldFirstItem::later_recorded) << "the second worker never took the index after item 1";
  EXPECT_TRUE(first_ran);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->index, 0u);
  EXPECT_EQ(failed->status.message(), "el 0");
}

// Every worker starts one task and waits (at most 30 s) until all of them
// have; then the one on thrower throws. Its item fails with the detail the
// user reads, and the run ends normally, every thread joined.
TEST(OrderedPoolTest, AnExceptionOutOfATaskIsItsItemsFailureOnAnyThread) {
  struct Case {
    size_t thrower;
    bool out_of_memory;
    const char* detail;
  };
  const Case cases[] = {
      {0, true, "no hay memoria suficiente"},
      {1, true, "no hay memoria suficiente"},
      {0, false, "el instalador encontró un error inesperado"},
      {1, false, "el instalador encontró un error inesperado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thrower);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<size_t> started;
    bool all_started = false;
    std::atomic<size_t> thrown_at{static_cast<size_t>(-1)};
    std::optional<OrderedFailure> failed = runInOrder(50, 2, [&](size_t index, size_t worker, const OrderedRun&) {
      bool first_of_worker = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        first_of_worker = started.insert(worker).second;
        if (started.size() == 2) all_started = true;
        changed.notify_all();
      }
      if (!first_of_worker) return Ok();
      WaitFor(mutex, changed, all_started);
      if (worker != c.thrower) return Ok();
      thrown_at = index;
      if (c.out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("vector::_M_realloc_insert");
    });
    ASSERT_TRUE(all_started) << "the helper thread never ran";
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->index, thrown_at.load());
    EXPECT_EQ(failed->status.message(), c.detail);
  }
}

// A helper whose start runs out of memory (or is refused) leaves the work to
// the threads already running: every item runs once, on those threads only.
struct Refuse {
  static inline size_t at = 0;
  static void Hook(size_t worker) {
    if (worker == at) throw std::bad_alloc();
  }
};

TEST(OrderedPoolTest, OutOfMemoryWhileHelpersAreAddedLeavesTheWorkToThoseRunning) {
  for (size_t at : {1u, 2u, 3u}) {
    SCOPED_TRACE(at);
    Refuse::at = at;
    SetHelperStartHookForTesting(&Refuse::Hook);
    std::mutex mutex;
    std::multiset<size_t> ran;
    std::set<size_t> workers;
    std::optional<OrderedFailure> failed = runInOrder(200, 4, [&](size_t index, size_t worker, const OrderedRun&) {
      std::lock_guard<std::mutex> lock(mutex);
      ran.insert(index);
      workers.insert(worker);
      return Ok();
    });
    SetHelperStartHookForTesting(nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ran.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(ran.count(i), 1u) << i;
    for (size_t worker : workers) EXPECT_LT(worker, at);
  }
}

}  // namespace
}  // namespace molvera

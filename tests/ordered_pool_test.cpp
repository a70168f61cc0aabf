// Work on a list on a few threads with the outcome of one thread going down
// it: the earliest failure, and no item started once a failure is known.
#include "installer/copy/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

}  // namespace
}  // namespace molvera

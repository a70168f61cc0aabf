#include "common/hold_retry.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/recorded_pauses.h"

namespace molvera {
namespace {

using testing_support::RecordedPauses;

TEST(HoldRetryTest, OnlyTransientFailuresAreTriedAgain) {
  RecordedPauses pauses;
  HoldRetry retry;
  EXPECT_FALSE(retry.PauseBeforeRetry(Error{"no se pudo crear el archivo x: Disco lleno."}));
  EXPECT_TRUE(pauses.pauses().empty());
  EXPECT_TRUE(retry.PauseBeforeRetry(Error{"no se pudo crear el archivo x: Acceso denegado.", true}));
  EXPECT_EQ(pauses.pauses(), (std::vector<long long>{10}));
  // A lasting failure later on ends the waiting too, at once.
  EXPECT_FALSE(retry.PauseBeforeRetry(Error{"no se pudo reemplazar x por x.nuevo: Disco lleno."}));
  EXPECT_EQ(pauses.pauses().size(), 1u);
}

TEST(HoldRetryTest, PausesDoubleAndStopAtTheBudget) {
  RecordedPauses pauses;
  HoldRetry retry;
  const Error held{"no se pudo reemplazar x por x.nuevo: El proceso no tiene acceso al archivo.", true};
  int retries = 0;
  while (retry.PauseBeforeRetry(held)) ++retries;
  EXPECT_EQ(pauses.pauses(), testing_support::kWholeHoldBudget);
  EXPECT_EQ(retries, 8);
  EXPECT_EQ(pauses.total(), kHoldBudget.count());
  EXPECT_EQ(retry.waited(), kHoldBudget);
  // Spent: no more pauses.
  EXPECT_FALSE(retry.PauseBeforeRetry(held));
  EXPECT_EQ(pauses.pauses().size(), 8u);
  // Another file, another budget.
  HoldRetry next;
  EXPECT_TRUE(next.PauseBeforeRetry(held));
  EXPECT_EQ(pauses.pauses().back(), 10);
}

}  // namespace
}  // namespace molvera

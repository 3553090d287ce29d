/*
 * Checks that usableCpus follows the affinity mask, comparing it with the mask found at the start
 * and again after narrowing that mask to a single CPU.
 */
#include "common/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace smsweep {

namespace {

TEST(UsableCpusTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(usableCpus(), static_cast<unsigned>(allowed));

  // Picks a CPU that is already allowed, since a mask without a permitted CPU would be rejected.
  std::size_t first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = usableCpus();
  // Restored before the count is compared, so later tests get the full mask back even on a
  // mismatch.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace

}  // namespace smsweep

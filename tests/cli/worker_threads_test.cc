/*
 * Runs clampThreads over a table of requests, usable CPU counts and pool limits, pinning what
 * becomes of a request of 0, an oversized request and a limit of zero.
 */
#include "cli/worker_threads.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace smsweep {

namespace {

struct ThreadCase {
  const char* name;
  std::uint32_t requested;
  unsigned usable;
  unsigned poolLimit;
  unsigned expected;
};

TEST(ClampThreadsTest, DefaultIsTheUsableCpusAndNoCountExceedsThePool) {
  // The usable CPUs matter only for a request of 0: 12 requested on 6 CPUs stays 12 under a pool
  // limit of 15.
  const ThreadCase cases[] = {
      {"default takes the usable CPUs", 0, 6, 15, 6},
      {"default is clamped to the pool", 0, 64, 15, 15},
      {"request within the pool", 4, 6, 15, 4},
      {"request above the usable CPUs but within the pool", 12, 6, 15, 12},
      {"request above the pool", 70000, 6, 15, 15},
      {"largest request", 4294967295u, 2, 2, 2},
      {"at least one thread", 0, 0, 0, 1},
  };
  for (const ThreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clampThreads(c.requested, c.usable, c.poolLimit), c.expected);
  }
}

}  // namespace

}  // namespace smsweep

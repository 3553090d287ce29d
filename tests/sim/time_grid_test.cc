#include "sim/time_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "sim/sm_arbitration.h"
#include "sim/sm_policy.h"
#include "support/builders.h"
#include "support/sanitized_build.h"

namespace smsweep {

namespace {

__extension__ typedef unsigned __int128 Wide;

std::uint64_t powerOfTen(int scale) {
  std::uint64_t power = 1;
  for (int i = 0; i < scale; ++i) power *= 10;
  return power;
}

// Whether x is the double nearest to n / d (ties to even), by exact integer
// arithmetic: x = m 2^e with m of 53 bits, and n / d is compared with the
// midpoints to x's neighbours, all scaled by 2^(2 - e). Needs 2 - e <= 64
// and n < 2^60, which instants from 0.001 up to 10^12 keep.
bool isNearest(double x, Wide n, std::uint64_t d) {
  if (n == 0) return x == 0.0;
  int e = 0;
  const double fraction = std::frexp(x, &e);
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  e -= 53;
  const int shift = 2 - e;
  if (shift < 0 || shift > 64) {
    ADD_FAILURE() << "instant out of the checked range: " << x;
    return false;
  }
  const Wide scaled = n << shift;  // n / d x 2^(2 - e), times d
  const Wide up = (Wide{4} * m + 2) * d;
  // Below a power of two the neighbour is half as far.
  const Wide down = (Wide{4} * m - (m == (std::uint64_t{1} << 52) ? 1 : 2)) * d;
  const bool even = m % 2 == 0;
  return (scaled < up || (scaled == up && even)) && (scaled > down || (scaled == down && even));
}

TEST(TimeGridTest, KnownInstants) {
  struct Case {
    const char* name;
    TimeGrid grid;
    std::uint64_t k;
    double expected;
  };
  const Case cases[] = {
      // 3 x 0.1 in doubles is 0.30000000000000004; the decimal's instant is 0.3.
      {"decimal tenths", decimalGrid(0.1, 1, 1), 3, 0.3},
      {"double tenths", doubleGrid(0.1), 3, 0.30000000000000004},
      // Repeated addition of 0.1 falls 0.0001 short here.
      {"ten-millionth tenth", decimalGrid(0.1, 1, 1), 7379011, 737901.1},
      {"whole periods", doubleGrid(57), 1000, 57000},
      {"instant 0", decimalGrid(0.7, 7, 1), 0, 0.0},
      // Past 2^53 units the quotient is rounded from integers.
      {"beyond 2^53 units", decimalGrid(0.123457, 123457, 6), 80000000000000, 9876560000000.0},
  };
  for (const Case& c : cases) EXPECT_EQ(gridTime(c.grid, c.k), c.expected) << c.name;
}

// Random decimal steps from 0.001 to 100 with up to 6 decimals, random
// indices up to 10^10: every instant is the correctly rounded k x step, the
// boundary after a boundary is the next one, and after any instant it is
// the first at least the tolerance later.
TEST(TimeGridTest, InstantsAreCorrectlyRoundedMultiplesOfTheDecimal) {
  std::mt19937_64 random(20261221);
  for (int trial = 0; trial < 20000; ++trial) {
    const int scale = static_cast<int>(random() % 7);
    const std::uint64_t divisor = powerOfTen(scale);
    const std::uint64_t lowest = (divisor + 999) / 1000;  // 0.001
    const std::uint64_t units = lowest + random() % (100 * divisor - lowest + 1);
    const double step = static_cast<double>(units) / static_cast<double>(divisor);
    const TimeGrid grid = decimalGrid(step, units, scale);
    // Log-uniform indices, so that small and large ones both occur.
    const auto k = static_cast<std::uint64_t>(
        std::exp(std::uniform_real_distribution<double>(0, std::log(1e10))(random)));
    const std::string what =
        std::to_string(units) + "e-" + std::to_string(scale) + " x " + std::to_string(k);

    const double t = gridTime(grid, k);
    ASSERT_TRUE(isNearest(t, Wide{k} * units, divisor)) << what << " gave " << t;
    EXPECT_EQ(gridIndexAtOrAfter(grid, t), k) << what;
    EXPECT_EQ(gridIndexAfter(grid, t, kSliceTolerance), k + 1) << what;
    EXPECT_EQ(nextSliceBoundary(grid, t), gridTime(grid, k + 1)) << what;

    const double now = t + std::uniform_real_distribution<double>(-step, step)(random);
    const std::uint64_t next = gridIndexAfter(grid, now, kSliceTolerance);
    EXPECT_FALSE(gridTime(grid, next) - now < kSliceTolerance) << what << ", now " << now;
    if (next > 0) {
      EXPECT_TRUE(gridTime(grid, next - 1) - now < kSliceTolerance) << what << ", now " << now;
    }
  }
}

// A cursor over rising times gives what a search from scratch gives at
// every step: times on the instants, within the tolerance before and after
// them, between them, repeated, and jumps over many instants at once.
TEST(TimeGridTest, CursorOverRisingTimesAgreesWithTheSearch) {
  std::mt19937_64 random(20270104);
  const TimeGrid grids[] = {decimalGrid(0.1, 1, 1), decimalGrid(7.3, 73, 1), doubleGrid(1.0 / 3.0),
                            doubleGrid(25.0)};
  for (const TimeGrid& grid : grids) {
    GridCursor cursor;
    double now = 0.0;
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t k = gridIndexAfter(grid, now, 0.0);
      switch (random() % 6) {
        case 0:  // on an instant
          now = gridTime(grid, k);
          break;
        case 1:  // just before one, within the tolerance
          now = std::max(now, gridTime(grid, k) - kSliceTolerance);
          break;
        case 2:  // just after one
          now = gridTime(grid, k) + kSliceTolerance / 2;
          break;
        case 3:  // between two
          now += grid.step * std::uniform_real_distribution<double>(0, 1)(random);
          break;
        case 4:  // the same time again
          break;
        default:  // a jump over many
          now += grid.step * static_cast<double>(random() % 1000);
          break;
      }
      const double expected = gridTime(grid, gridIndexAfter(grid, now, kSliceTolerance));
      ASSERT_EQ(gridTimeAfter(grid, cursor, now, kSliceTolerance), expected)
          << "step " << grid.step << ", now " << now;
    }
  }
}

TEST(TimeGridTest, CountsTheInstantsBeforeTheHorizon) {
  struct Case {
    const char* name;
    TimeGrid grid;
    double horizon;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"horizon on an instant", doubleGrid(3), 9, 3},
      {"just past an instant", doubleGrid(3), 9.000001, 4},
      {"no window", doubleGrid(3), 0, 0},
      {"negative window", doubleGrid(3), -5, 0},
      {"window shorter than a step", doubleGrid(3), 1, 1},
      // 3 x 0.1 as a decimal is the double 0.3 itself, not before it.
      {"decimal instant equal to the horizon", decimalGrid(0.1, 1, 1), 0.3, 3},
      {"a hyperperiod of tenths", decimalGrid(0.1, 1, 1), 999000, 9990000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gridCountBefore(c.grid, c.horizon), c.expected) << c.name;
  }
}

// Tasks of tiny utilisation, each with a lock request whose sections are
// shorter than a slice, on as many cores as tasks: every job runs alone, so
// no job misses and no request waits much more than a slice for each other
// request, whatever the window. Boundaries formed by adding Theta up drift
// 0.0001 from their multiples within 10^6 ms for Theta 0.1 and 0.2 (later
// for others), after which no request was ever granted.
TEST(TimeGridTest, LongWindowsSliceAsShortOnesDo) {
  struct Case {
    double horizon;
    std::uint64_t thetaTenths;
    std::vector<Engine> engines;
  };
  // The exact engine creates every boundary before its run, so it takes the
  // shortest window only, past the drift of tenths at 737,901 ms (10^7
  // boundaries: minutes in a sanitizer build, which plays the streaming
  // engine only).
  const std::vector<Engine> both = kSanitizedBuild
                                       ? std::vector<Engine>{Engine::Streaming}
                                       : std::vector<Engine>{Engine::Exact, Engine::Streaming};
  const std::vector<Engine> streaming = {Engine::Streaming};
  const Case cases[] = {{1e6, 1, both},      {1.1e6, 2, streaming}, {1e6, 3, streaming},
                        {1e7, 1, streaming}, {1e7, 7, streaming},   {1e8, 3, streaming},
                        {1e8, 7, streaming}, {1e9, 1, streaming},   {1e9, 3, streaming},
                        {1e9, 7, streaming}};
  std::mt19937_64 random(7);
  for (const Case& c : cases) {
    {
      const std::uint64_t tenths = c.thetaTenths;
      const double theta = static_cast<double>(tenths) / 10;
      // Periods that divide the window, so that it is their hyperperiod.
      std::vector<Task> tasks;
      double longest = 0;
      const double divisors[] = {1, 2, 4, 5, 8, 10, 16, 20, 25};
      for (int i = 0; i < 3; ++i) {
        const double section = 0.01 + std::uniform_real_distribution<double>(0, 0.08)(random);
        longest = std::max(longest, section);
        const double period = c.horizon / divisors[random() % 9];
        tasks.push_back(makeTask(section + 0.05, period, period, {0, section, section / 2}));
      }
      for (const Engine engine : c.engines) {
        for (const SmPolicyRow& policy : kSmPolicies) {
          RunConfig config = runConfig(2, 3, theta, c.horizon, policy.policy, engine);
          config.thetaUnits = tenths;
          config.thetaScale = 1;
          const RunOutcome outcome = simulate(tasks, config);
          const std::string what = std::string(engineName(engine)) + ", horizon " +
                                   std::to_string(c.horizon) + ", Theta " + std::to_string(theta) +
                                   ", SMLP " + std::to_string(policy.column);
          EXPECT_EQ(outcome.deadlineMisses, 0u) << what;
          EXPECT_EQ(outcome.unfinishedJobs, 0u) << what;
          EXPECT_LE(outcome.worstBlocking, 3 * (theta + longest)) << what;
        }
      }
    }
  }
}

}  // namespace

}  // namespace smsweep

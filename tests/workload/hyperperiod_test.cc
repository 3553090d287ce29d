/*
 * Checks the arithmetic on task periods: the least common multiple in 64 bits, the hyperperiod
 * folded from it, its description as text, the number of jobs released before a horizon, and the
 * search for fractional periods. Overflow is reported as nullopt, apart from a result of 0, which
 * stands for a period whose integer part is 0. Most cases build their task set with withPeriods.
 */
#include "workload/hyperperiod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace smsweep {

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Builds tasks of cost 1 whose deadline equals the period. The periods go in unchecked, so cases
// can use 0.5, -10 or NaN, which the task set file reader refuses.
TaskSet withPeriods(const std::vector<double>& periods) {
  TaskSet set;
  for (double period : periods) addTask(set, Task{1.0, period, period, std::nullopt});
  return set;
}

// The result must be exact whenever it fits. The largest value with itself shows that a plain a *
// b would not do: that product overflows although the multiple does not. With 0 on either side the
// result is 0.
TEST(HyperperiodTest, Lcm64) {
  struct Case {
    const char* name;
    std::uint64_t a;
    std::uint64_t b;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"coprime", 4, 9, 36},
      {"common factor", 12, 18, 36},
      {"zero left", 0, 7, 0},
      {"zero right", 7, 0, 0},
      {"largest value with itself", kMax64, kMax64, kMax64},
      {"2^63 with 2", std::uint64_t{1} << 63, 2, std::uint64_t{1} << 63},
      {"2^63 with 3 overflows", std::uint64_t{1} << 63, 3, std::nullopt},
      {"two 33-bit coprimes overflow", 4294967311ull, 4294967357ull, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lcm64(c.a, c.b), c.expected) << c.name;
}

TEST(HyperperiodTest, FoldsIntegerPartsOfThePeriods) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Largest primes below 2^32: the product of the first two still fits in 64
  // bits, a third does not.
  constexpr double kP1 = 4294967291.0;
  constexpr double kP2 = 4294967279.0;
  constexpr double kP3 = 4294967231.0;
  struct Case {
    const char* name;
    std::vector<double> periods;
    std::optional<std::uint64_t> expected;
  };
  // Periods are cut to integers first, so 12.9 and 8.2 fold as 12 and 8 to 24. An integer part of
  // 0 gives 0 at any position, even after an overflow, so the fold may not stop at the first
  // overflow. A period that is not finite gives nullopt even after a 0.
  const Case cases[] = {
      {"empty set", {}, 1},
      {"10 20 25", {10, 20, 25}, 100},
      {"fractions truncated", {12.9, 8.2}, 24},
      {"0.5 first", {0.5, 10, 20}, 0},
      {"0.5 middle", {10, 0.5, 20}, 0},
      {"0.5 last", {10, 20, 0.5}, 0},
      {"product beyond 32 bits", {65536, 65537}, 4295032832ull},
      {"primes beyond 2^31", {97, 89, 83, 79, 73}, 4132280413ull},
      {"negative by magnitude", {-10, 4}, 20},
      {"negative fraction truncates to 0", {10, -0.7}, 0},
      {"just fits", {kP1, kP2}, 18446743979220271189ull},
      {"overflow", {kP1, kP2, kP3}, std::nullopt},
      {"overflow then 0.5", {kP1, kP2, kP3, 0.5}, 0},
      {"largest double below 2^64", {18446744073709549568.0}, 18446744073709549568ull},
      {"2^64", {18446744073709551616.0}, std::nullopt},
      {"NaN", {10, kNan}, std::nullopt},
      {"infinity", {kInf}, std::nullopt},
      {"negative infinity after 0.5", {0.5, -kInf}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hyperperiod(withPeriods(c.periods)), c.expected) << c.name;
}

TEST(RunHorizonTest, DescribesTheHyperperiod) {
  // 2^31 is one more than a signed 32-bit integer holds.
  EXPECT_EQ(describeHyperperiod(withPeriods({2147483648.0})), "is 2147483648 ms");
  EXPECT_EQ(describeHyperperiod(withPeriods({4294967291.0, 4294967279.0, 4294967231.0})),
            "overflows 64 bits");
}

TEST(RunHorizonTest, JobsWithinCountsReleasesBeforeTheHorizon) {
  // Releases at 0, 4, 8 and at 0, 6 before 12; at 0, 4 and 0 before 5.
  EXPECT_EQ(jobsWithin(withPeriods({4.0, 6.0}), 12.0), 5.0);
  // Horizon 5 is no multiple of either period: the started intervals count, 2 for period 4 and 1
  // for period 6.
  EXPECT_EQ(jobsWithin(withPeriods({4.0, 6.0}), 5.0), 3.0);
  EXPECT_EQ(jobsWithin(withPeriods({4.0, 600.0}), 0.5), 2.0) << "one job at least per task";
  // The release at 0 is not before a horizon of 0, so not even the first job counts.
  EXPECT_EQ(jobsWithin(withPeriods({4.0}), 0.0), 0.0);
}

TEST(HyperperiodTest, FindsPeriodsThatAreNotWholeMilliseconds) {
  EXPECT_FALSE(hasFractionalPeriod(withPeriods({})));
  // 2^31 is a whole number, so the check may not depend on a 32-bit conversion.
  EXPECT_FALSE(hasFractionalPeriod(withPeriods({1, 40, 2147483648.0})));
  EXPECT_TRUE(hasFractionalPeriod(withPeriods({10, 7.5})));
  // A fraction of 0.000001, the smallest step a task set file writes, must still be found.
  EXPECT_TRUE(hasFractionalPeriod(withPeriods({1000.000001})));
}

}  // namespace

}  // namespace smsweep

/*
 * Checks that firstExtreme returns both the index and the value of the smallest element (template
 * argument false) or the largest (true), and the lowest index when several are equal. A table of
 * short arrays covers the different paths by length, and a loop then covers the lengths around 64.
 */
#include "sim/first_extreme.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace smsweep {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Counts up to four take the walk, five to 64 the pairs, more the walk again;
// odd counts leave a last value out of the pairs.
TEST(FirstExtremeTest, GivesTheFirstIndexOfTheSmallestAndOfTheLargest) {
  struct Case {
    const char* name;
    std::vector<double> values;
    // Expected positions; the expected values are looked up through them.
    std::uint32_t smallest;
    std::uint32_t largest;
  };
  const Case cases[] = {
      {"one", {3}, 0, 0},
      {"three, ties on both ends", {2, 5, 2}, 0, 1},
      {"four, all equal", {4, 4, 4, 4}, 0, 0},
      {"five, both on the odd last value", {4, 6, 5, 7, 1}, 4, 3},
      {"five, the last value alone largest", {4, 6, 5, 7, 8}, 0, 4},
      {"six, ties in later pairs", {9, 3, 8, 3, 9, 1}, 5, 0},
      {"seven, infinities last", {kInfinity, 2, kInfinity, 2, 5, 6, 7}, 1, 0},
      {"eight, the extremes in the second lanes", {5, 1, 5, 1, 5, 9, 5, 9}, 1, 5},
  };
  for (const Case& c : cases) {
    const auto count = static_cast<std::uint32_t>(c.values.size());
    const FirstExtreme least = firstExtreme<false>(c.values.data(), count);
    const FirstExtreme most = firstExtreme<true>(c.values.data(), count);
    EXPECT_EQ(least.index, c.smallest) << c.name;
    EXPECT_EQ(least.value, c.values[c.smallest]) << c.name;
    EXPECT_EQ(most.index, c.largest) << c.name;
    EXPECT_EQ(most.value, c.values[c.largest]) << c.name;
  }
  // The tie sits in the last two places. At 64 these form one pair; at 63 index 61 ends a pair and
  // 62 is left over, so the leftover must not displace an equal earlier value.
  for (const std::uint32_t count : {63u, 64u, 65u}) {
    std::vector<double> values(count, 10.0);
    values[count - 2] = values[count - 1] = 1.0;
    EXPECT_EQ(firstExtreme<false>(values.data(), count).index, count - 2) << count;
    // Overwrites the two small values, so the same array now has its tie at the top.
    values[count - 2] = values[count - 1] = 20.0;
    EXPECT_EQ(firstExtreme<true>(values.data(), count).index, count - 2) << count;
  }
}

}  // namespace

}  // namespace smsweep

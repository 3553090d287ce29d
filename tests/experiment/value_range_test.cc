/*
 * Checks how the bounds and step of a sweep become a list of values. SM counts and Theta walk up
 * from the minimum, utilisation walks down from the maximum, and walkRange takes the direction as
 * an argument. Bounds in the wrong order give an empty list, whereas a Theta or utilisation step
 * too fine to list throws std::invalid_argument. The later tests demand exact doubles, then cover
 * the double arithmetic used when the bounds have too many digits.
 */
#include "experiment/value_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

TEST(SmCountsTest, WalksFromMinimumToMaximumInSteps) {
  struct Case {
    const char* name;
    std::uint32_t hMin, hMax, hStep;
    std::vector<std::uint32_t> expected;
  };
  // Near the top, 4294967294 + 4 would wrap to 2 in 32 bits. That is again below the maximum, so a
  // loop that merely adds and compares would carry on from there instead of stopping.
  const Case cases[] = {
      {"StepsPastMaximum", 2, 7, 2, {2, 4, 6}},
      {"StepsOntoMaximum", 1, 7, 3, {1, 4, 7}},
      {"SingleH", 5, 5, 1, {5}},
      {"MinimumAboveMaximum", 6, 5, 1, {}},
      {"NearTheTopWithoutWrapping", 4294967290u, 4294967295u, 4, {4294967290u, 4294967294u}},
      {"AtTheTop", 4294967295u, 4294967295u, 1, {4294967295u}},
  };
  for (const Case& c : cases) EXPECT_EQ(smCounts(c.hMin, c.hMax, c.hStep), c.expected) << c.name;
}

TEST(ValueRangeTest, RefusesAThetaRangeTooFineToList) {
  // The range asks for about 39 / 1e-9 = 3.9 * 10^10 values, so it has to be refused rather than
  // built.
  EXPECT_THROW(thetaValues(1.0, 40.0, 1e-9), std::invalid_argument);
}

TEST(ValueRangeTest, ThetaWalksFromMinimumToMaximumInSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double thetaMin, thetaMax, thetaStep;
    std::vector<double> expected;
  };
  // A NaN bound gives an empty list, not an error. At 1e308 adding 1.0 changes nothing, so a loop
  // that waits for the sum to pass the maximum would never end; one value is expected.
  const Case cases[] = {
      {"TenthsIncludeTheMaximum", 0.1, 0.3, 0.1, {0.1, 0.2, 0.3}},
      {"QuartersFromOneToTwo", 1.0, 2.0, 0.25, {1.0, 1.25, 1.5, 1.75, 2.0}},
      {"SingleTheta", 5.0, 5.0, 1.0, {5.0}},
      {"StepsPastMaximum", 1.0, 2.9, 1.0, {1.0, 2.0}},
      {"MinimumAboveMaximum", 0.3, 0.1, 0.1, {}},
      {"NotANumberMinimum", nan, 1.0, 0.1, {}},
      {"NotANumberMaximum", 0.1, nan, 0.1, {}},
      {"StepLostInTheRoundingOfHugeBounds", 1e308, 1e308, 1.0, {1e308}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> values = thetaValues(c.thetaMin, c.thetaMax, c.thetaStep);
    ASSERT_EQ(values.size(), c.expected.size());
    // EXPECT_DOUBLE_EQ tolerates a few units in the last place; exact equality is demanded of
    // walkRange further down.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]);
    // The last value never exceeds the maximum, so it can stand for it.
    if (!values.empty()) {
      EXPECT_LE(values.back(), c.thetaMax);
    }
  }
}

TEST(ValueRangeTest, RefusesAUtilisationRangeTooFineToList) {
  EXPECT_THROW(utilizationValues(0.1, 0.9, 1e-12), std::invalid_argument);
}

TEST(ValueRangeTest, UtilisationWalksDownFromTheMaximum) {
  struct Case {
    const char* name;
    double utilMin, utilMax, utilStep;
    std::vector<double> expected;
  };
  // In doubles 0.3 - 0.1 is 0.19999999999999998, so a plain comparison with 0.2 would lose the
  // minimum. When the steps miss the minimum it is not added: after 0.3 comes 0.1, below 0.25, and
  // the list ends at 0.3. A zero step gives one value for equal bounds and none otherwise.
  const Case cases[] = {
      {"TenthsKeepTheMinimum", 0.2, 0.3, 0.1, {0.3, 0.2}},
      {"FifthsKeepTheMinimum", 0.3, 0.7, 0.2, {0.7, 0.5, 0.3}},
      {"StepsPastMinimum", 0.25, 0.7, 0.2, {0.7, 0.5, 0.3}},
      {"SingleValue", 0.4, 0.4, 0.1, {0.4}},
      {"MaximumBelowMinimum", 0.5, 0.4, 0.1, {}},
      {"ZeroStepEqualBounds", 0.6, 0.6, 0.0, {0.6}},
      {"ZeroStepUnequalBounds", 0.2, 0.6, 0.0, {}},
      {"StepLostInTheRoundingOfHugeBounds", 1e308, 1e308, 0.1, {1e308}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> values = utilizationValues(c.utilMin, c.utilMax, c.utilStep);
    ASSERT_EQ(values.size(), c.expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]);
    if (!values.empty()) {
      // Counterpart of the Theta check on the maximum: rounding must not carry the last value
      // below the minimum.
      EXPECT_GE(values.back(), c.utilMin);
    }
  }
}

// Bounds and steps are the decimals typed: every value is the double nearest
// to the exact decimal min + i * step (max - i * step for utilisation), at
// the end of a range as well as in its middle. Compared with ==.
TEST(ValueRangeTest, ValuesAreTheDoublesOfTheExactDecimals) {
  struct Case {
    const char* name;
    // start is the first value listed, so for RangeDirection::Down it is the larger bound.
    double start, end, step;
    RangeDirection direction;
    std::vector<double> expected;
  };
  // The seventeen-digit case shows why the end is tested on decimals: the third value would be
  // 0.50000000000000004, which is above 0.5 and therefore left out, although its nearest double is
  // 0.5 itself. In the case off the grid, 0.25 + 3 * 0.3 = 1.15 passes the end, so 0.85 is last.
  const Case cases[] = {
      // In doubles, 0.3 + 9 * 0.3 is 2.9999999999999996.
      {"Theta 0.3 to 3.0 ends at 3.0",
       0.3,
       3.0,
       0.3,
       RangeDirection::Up,
       {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3.0}},
      // In doubles, 0.1 + 2 * 0.1 is 0.30000000000000004.
      {"Theta tenths hold 0.3", 0.1, 0.5, 0.1, RangeDirection::Up, {0.1, 0.2, 0.3, 0.4, 0.5}},
      {"Theta from 2.5 in steps of 0.7",
       2.5,
       5.3,
       0.7,
       RangeDirection::Up,
       {2.5, 3.2, 3.9, 4.6, 5.3}},
      // In doubles, 0.9 - 6 * 0.1 is 0.30000000000000004.
      {"utilisation 0.9 down to 0.1",
       0.9,
       0.1,
       0.1,
       RangeDirection::Down,
       {0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1}},
      {"end off the grid", 0.25, 1.0, 0.3, RangeDirection::Up, {0.25, 0.55, 0.85}},
      {"seventeen digits",
       0.30000000000000004,
       0.5,
       0.1,
       RangeDirection::Up,
       {0.30000000000000004, 0.40000000000000004}},
      {"whole numbers", 10, 40, 10, RangeDirection::Up, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walkRange(c.start, c.end, c.step, c.direction, "test"), c.expected) << c.name;
  }
  // The functions for Theta and utilisation must be as exact as walkRange. Index 6 is 0.9 - 6 *
  // 0.1, where double arithmetic misses 0.3.
  EXPECT_EQ(thetaValues(0.3, 3.0, 0.3).back(), 3.0);
  EXPECT_EQ(utilizationValues(0.1, 0.9, 0.1)[6], 0.3);
}

// Bounds that need more than 18 decimal digits together keep double
// arithmetic, with its tolerance at the end.
TEST(ValueRangeTest, TooManyDigitsFallBackToDoubleArithmetic) {
  // As an exact decimal, 1e-19 + 8 * 0.1 lies just above 0.8, so a strict walk would stop after
  // eight values; the tolerance is what admits the ninth.
  const std::vector<double> values = thetaValues(1e-19, 0.8, 0.1);
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0], 1e-19);
  EXPECT_EQ(values[7], 1e-19 + 7 * 0.1);  // 0.7000000000000001
  EXPECT_EQ(values[8], 0.8);              // within the tolerance, stands for the end
  EXPECT_EQ(thetaValues(1e20, 3e20, 1e20), (std::vector<double>{1e20, 2e20, 3e20}));
  // The cap on the length of the list holds here too: 1.0 / 1e-9 asks for about 10^9 values.
  EXPECT_THROW(thetaValues(1e-19, 1.0, 1e-9), std::invalid_argument);
}

}  // namespace

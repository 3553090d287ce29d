#include "ranges/value_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/builders.h"

namespace smsweep {

namespace {

// Each case's values as listed, counted, asked for one by one and walked
// with an early end: the four must agree.
TEST(CountRangeTest, WalksCountsAndHoldsTheValuesItWalks) {
  struct Case {
    const char* name;
    std::uint32_t hMin, hMax, hStep;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"StepsPastMaximum", 2, 7, 2, {2, 4, 6}},
      {"StepsOntoMaximum", 1, 7, 3, {1, 4, 7}},
      {"SingleH", 5, 5, 1, {5}},
      {"MinimumAboveMaximum", 6, 5, 1, {}},
      {"NoStep", 2, 7, 0, {}},
      {"NearTheTopWithoutWrapping", 4294967290u, 4294967295u, 4, {4294967290u, 4294967294u}},
      {"AtTheTop", 4294967295u, 4294967295u, 1, {4294967295u}},
  };
  for (const Case& c : cases) {
    const CountRange range{c.hMin, c.hMax, c.hStep};
    EXPECT_EQ(smCounts(c.hMin, c.hMax, c.hStep), c.expected) << c.name;
    EXPECT_EQ(countOf(range), c.expected.size()) << c.name;
    // From one below the start to one past the end (or 20 past the start).
    const std::uint64_t from = c.hMin == 0 ? 0 : c.hMin - 1;
    const std::uint64_t to = std::min({std::uint64_t{c.hMax} + 1, from + 20, std::uint64_t{~0u}});
    for (std::uint64_t v = from; v <= to; ++v) {
      const bool listed = std::find(c.expected.begin(), c.expected.end(), v) != c.expected.end();
      EXPECT_EQ(holds(range, static_cast<std::uint32_t>(v)), listed) << c.name << " " << v;
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(lastOf(range), c.expected.back()) << c.name;
    }
    std::vector<std::uint32_t> firstOnly;
    const bool walked = forEachCount(range, [&](std::uint32_t v) {
      firstOnly.push_back(v);
      return false;
    });
    EXPECT_EQ(walked, c.expected.empty()) << c.name;
    EXPECT_EQ(firstOnly, std::vector<std::uint32_t>(
                             c.expected.begin(), c.expected.begin() + (c.expected.empty() ? 0 : 1)))
        << c.name;
  }
}

TEST(ValueRangeTest, RefusesAThetaRangeTooFineToList) {
  EXPECT_THROW(thetaValues(untypedRange(1.0, 40.0, 1e-9)), std::invalid_argument);
}

TEST(ValueRangeTest, ThetaWalksFromMinimumToMaximumInSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double thetaMin, thetaMax, thetaStep;
    std::vector<double> expected;
  };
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
    const std::vector<double> values =
        thetaValues(untypedRange(c.thetaMin, c.thetaMax, c.thetaStep));
    ASSERT_EQ(values.size(), c.expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]);
    // The last value never exceeds the maximum, so it can stand for it.
    if (!values.empty()) {
      EXPECT_LE(values.back(), c.thetaMax);
    }
  }
}

TEST(ValueRangeTest, RefusesAUtilisationRangeTooFineToList) {
  EXPECT_THROW(utilizationValues(untypedRange(0.1, 0.9, 1e-12)), std::invalid_argument);
}

TEST(ValueRangeTest, UtilisationWalksDownFromTheMaximum) {
  struct Case {
    const char* name;
    double utilMin, utilMax, utilStep;
    std::vector<double> expected;
  };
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
    const std::vector<double> values =
        utilizationValues(untypedRange(c.utilMin, c.utilMax, c.utilStep));
    ASSERT_EQ(values.size(), c.expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]);
    if (!values.empty()) {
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
    double start, end, step;
    RangeDirection direction;
    std::vector<double> expected;
  };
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
    EXPECT_EQ(walkRange(untypedDecimal(c.start), untypedDecimal(c.end), untypedDecimal(c.step),
                        c.direction, "test"),
              c.expected)
        << c.name;
  }
  EXPECT_EQ(thetaValues(untypedRange(0.3, 3.0, 0.3)).back(), 3.0);
  EXPECT_EQ(utilizationValues(untypedRange(0.1, 0.9, 0.1))[6], 0.3);
}

// Bounds set in code (no typed decimal) that need more than 18 decimal
// digits together keep double arithmetic, with its tolerance at the end.
TEST(ValueRangeTest, TooManyDigitsFallBackToDoubleArithmetic) {
  const std::vector<double> values = thetaValues(untypedRange(1e-19, 0.8, 0.1));
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0], 1e-19);
  EXPECT_EQ(values[7], 1e-19 + 7 * 0.1);  // 0.7000000000000001
  EXPECT_EQ(values[8], 0.8);              // within the tolerance, stands for the end
  EXPECT_EQ(thetaValues(untypedRange(1e20, 3e20, 1e20)), (std::vector<double>{1e20, 2e20, 3e20}));
  EXPECT_THROW(thetaValues(untypedRange(1e-19, 1.0, 1e-9)), std::invalid_argument);
}

// Consecutive values of a range may read as one double (a step finer than
// the spacing of doubles there); both walks list each of them, so a range
// has the number of values its decimals give.
TEST(ValueRangeTest, ValuesOfOneDoubleAreKeptOnBothWalks) {
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    const char* step;
    std::size_t count;
    bool exact;  // walked in decimals
  };
  const Case cases[] = {
      // 100000000000000001 x 10^-17 and its neighbours all read as 1.0.
      {"exact", "1.00000000000000001", "1.00000000000000004", "0.00000000000000001", 4, true},
      // More than 18 digits: counted in the decimals typed, which give i = 0
      // to 8 (1.0000000000000018001 lies past the end); each value is the
      // double nearest its decimal, and with a spacing of 2.2e-16 there two
      // of them read as one.
      {"wide", "1.0000000000000000001", "1.0000000000000018", "0.0000000000000002", 9, false},
      // Two decimals 10^-18 apart, both read as 1.0.
      {"wide step", "1", "1.000000000000000001", "1e-18", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecimalRange range{typedAs(c.start), typedAs(c.end), typedAs(c.step)};
    const std::vector<RangeValue> values =
        walkRangeValues(range.min, range.max, range.step, RangeDirection::Up, "Theta");
    ASSERT_EQ(values.size(), c.count);
    bool repeated = false;
    for (std::size_t i = 1; i < values.size(); ++i) {
      EXPECT_GE(values[i].value, values[i - 1].value);
      repeated = repeated || values[i].value == values[i - 1].value;
    }
    EXPECT_TRUE(repeated);
    EXPECT_EQ(values.front().decimal.has_value(), c.exact);
    EXPECT_EQ(thetaValues(range).size(), c.count);
  }
}

// The decimal of each value is the one it was formed from, which the slice
// boundaries of its runs are formed from too.
TEST(ValueRangeTest, ExactValuesCarryTheirDecimals) {
  const std::vector<RangeValue> values =
      thetaRangeValues({typedAs("0.1"), typedAs("0.5"), typedAs("0.2")});
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].decimal, (ExactDecimal{1, 1}));
  EXPECT_EQ(values[1].decimal, (ExactDecimal{3, 1}));
  EXPECT_EQ(values[2].decimal, (ExactDecimal{5, 1}));
  EXPECT_EQ(values[1].value, 0.3);
  EXPECT_EQ(thetaRangeValues(untypedRange(10, 30, 10))[1].decimal, (ExactDecimal{20, 0}));
}

// Ranges are formed from the decimals typed, whatever their form; only a text
// that is not the shortest decimal of its double walks another range.
TEST(ValueRangeTest, RangesWalkTheTypedDecimals) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<double> expected;
  };
  const auto typed = [](const char* min, const char* max, const char* step) {
    return DecimalRange{typedAs(min), typedAs(max), typedAs(step)};
  };
  const Case cases[] = {
      {"Theta in exponent forms", thetaValues(typed("1e-1", "3E-1", ".1")), {0.1, 0.2, 0.3}},
      {"Theta 0.3 to 3.0 typed as 3E-1 to 3E0",
       thetaValues(typed("3E-1", "3E0", "0.3")),
       {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3.0}},
      // 0.40000000000000001 rounds to the double of 0.4, and
      // 0.50000000000000001 lies past the end 0.5.
      {"Theta from a seventeen-digit minimum",
       thetaValues(typed("0.30000000000000001", "0.5", "0.1")),
       {0.3, 0.4}},
      {"Theta from its double's shortest decimal",
       thetaValues(typed("0.3", "0.5", "0.1")),
       {0.3, 0.4, 0.5}},
      // 0.10000000000000001 lies above 0.1, past the end.
      {"utilisation down to a seventeen-digit minimum",
       utilizationValues(typed("0.10000000000000001", "0.3", "0.1")),
       {0.3, 0.2}},
      {"utilisation down to its double's shortest decimal",
       utilizationValues(typed("0.1", "0.3", "0.1")),
       {0.3, 0.2, 0.1}},
      {"utilisation in exponent forms",
       utilizationValues(typed("1E-1", "9e-1", ".2")),
       {0.9, 0.7, 0.5, 0.3, 0.1}},
      // Bounds of one double typed the other way round: the start alone.
      {"Theta bounds of one double typed in reverse",
       thetaValues(typed("0.30000000000000001", "0.3", "0.1")),
       {0.3}},
      {"utilisation bounds of one double typed in reverse",
       utilizationValues(typed("0.3", "0.29999999999999999", "0.1")),
       {0.3}},
      // More than 18 digits typed: still counted in the decimals, in which
      // 0.3000000000000000000001 + 2 x 0.3 lies past the end 0.9, as for a
      // seventeen-digit minimum.
      {"Theta typed with too many digits",
       thetaValues(typed("0.3000000000000000000001", "0.9", "0.3")),
       {0.3, 0.6}},
      // Beyond 36 digits, double arithmetic, in which 0.3 + 2 * 0.3 is
      // 0.8999999999999999.
      {"Theta typed with too many digits for decimals",
       thetaValues(typed("0.3000000000000000000000000000000000000001", "0.9", "0.3")),
       {0.3, 0.6, 0.3 + 2 * 0.3}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.values, c.expected) << c.name;
}

}  // namespace

}  // namespace smsweep

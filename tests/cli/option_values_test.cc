/*
 * Table-driven tests fix which argument texts the option readers accept: readCount for 32-bit
 * unsigned counts, readDecimal for doubles including the text nan, and readListDecimal for list
 * elements, where nan is refused. An empty optional stands for refused text. A reader takes the
 * whole argument or nothing, so "4x" gives no value rather than 4.
 */
#include "cli/option_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace smsweep {

namespace {

struct CountCase {
  const char* name;
  const char* text;
  std::optional<std::uint32_t> expected;
};

TEST(ReadCountTest, TakesOnlyWholeUnsignedDecimalsThatFit) {
  // 4294967295 is 2^32 - 1, the last value std::uint32_t holds; the row one above it must come
  // back empty, not wrapped round to 0.
  const CountCase cases[] = {
      {"zero", "0", 0u},
      {"leading zeros", "007", 7u},
      {"largest 32-bit value", "4294967295", 4294967295u},
      {"one above 32 bits", "4294967296", std::nullopt},
      {"far above 64 bits", "99999999999999999999999", std::nullopt},
      {"minus sign", "-4", std::nullopt},
      {"minus zero", "-0", std::nullopt},
      {"plus sign", "+4", std::nullopt},
      {"trailing letter", "4x", std::nullopt},
      {"decimal point", "3.0", std::nullopt},
      {"exponent", "1e3", std::nullopt},
      {"leading space", " 4", std::nullopt},
      {"trailing space", "4 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"no digits", "abc", std::nullopt},
      {"not a number", "nan", std::nullopt},
      {"hexadecimal", "0x10", std::nullopt},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readCount(c.text), c.expected);
  }
}

struct DecimalCase {
  const char* name;
  const char* text;
  std::optional<double> expected;  // NaN: a NaN value
};

constexpr double kNan = NAN;

TEST(ReadDecimalTest, TakesOnlyWholeFiniteDecimalsAndNan) {
  const DecimalCase cases[] = {
      {"integer", "2", 2.0},
      {"fraction", "-0.5", -0.5},
      {"no integer part", ".25", 0.25},
      {"no fraction digits", "1.", 1.0},
      {"exponent", "1e3", 1000.0},
      {"negative exponent", "25E-1", 2.5},
      {"largest double", "1.7976931348623157e308", 1.7976931348623157e308},
      {"not a number", "nan", kNan},
      {"overflow", "1e309", std::nullopt},
      {"underflow", "1e-400", std::nullopt},
      {"infinity", "inf", std::nullopt},
      {"negative infinity", "-infinity", std::nullopt},
      {"plus sign", "+1", std::nullopt},
      {"trailing unit", "2.5ms", std::nullopt},
      {"list in one argument", "10,20", std::nullopt},
      {"leading space", " 1", std::nullopt},
      {"empty", "", std::nullopt},
      {"lone point", ".", std::nullopt},
      {"hexadecimal", "0x1p3", std::nullopt},
      {"comma as decimal point", "0,5", std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> value = readDecimal(c.text);
    // Fatal on a mismatch, because the lines below dereference both optionals; rows after the
    // failing one are then not run.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (!value) continue;
    // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(*c.expected)) {
      EXPECT_TRUE(std::isnan(*value));
    } else {
      // Exact equality is intended: "25E-1" has to read as the very double 2.5.
      EXPECT_EQ(*value, *c.expected);
    }
  }
}

TEST(ReadListDecimalTest, TakesFiniteDecimalsButNotNan) {
  EXPECT_EQ(readListDecimal("12.5"), 12.5);
  EXPECT_EQ(readListDecimal("0"), 0.0);
  EXPECT_FALSE(readListDecimal("nan"));
  EXPECT_FALSE(readListDecimal("inf"));
  EXPECT_FALSE(readListDecimal("10,20"));
}

}  // namespace

}  // namespace smsweep

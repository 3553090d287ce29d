#include "ranges/typed_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace smsweep {

namespace {

// The text is read once, for both its double and its exact decimal.
TEST(TypedDecimalTest, TypedTextIsReadAsItsExactDecimal) {
  struct Case {
    const char* text;
    std::optional<ExactDecimal> expected;  // units, scale
  };
  const Case cases[] = {
      {"2", ExactDecimal{2, 0}},
      {"-0.5", ExactDecimal{-5, 1}},
      {".25", ExactDecimal{25, 2}},
      {"1e-1", ExactDecimal{1, 1}},
      {"3E0", ExactDecimal{3, 0}},
      {"3E+0", ExactDecimal{3, 0}},
      {"2.5e-3", ExactDecimal{25, 4}},
      {"1.5e2", ExactDecimal{150, 0}},
      {"25e-1", ExactDecimal{25, 1}},
      {"5.", ExactDecimal{5, 0}},
      // Leading and trailing zeros are not digits of the decimal.
      {"0003.000", ExactDecimal{3, 0}},
      {"0.30", ExactDecimal{3, 1}},
      {"100", ExactDecimal{100, 0}},
      {"0", ExactDecimal{0, 0}},
      {"-0", ExactDecimal{0, 0}},
      {"0e999", ExactDecimal{0, 0}},
      // Seventeen digits, all kept (its double reads back as 0.3).
      {"0.30000000000000001", ExactDecimal{30000000000000001, 17}},
      {"1e-18", ExactDecimal{1, 18}},
      {"123456789012345678", ExactDecimal{123456789012345678, 0}},
      // Too many digits for the exact form: a value, without a decimal.
      {"1e-19", std::nullopt},
      {"1e18", std::nullopt},
      {"1234567890123456789", std::nullopt},
      {"0.3000000000000000000001", std::nullopt},
      // A missing value, as the checks see it.
      {"nan", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TypedDecimal> typed = readTypedDecimal(c.text);
    ASSERT_TRUE(typed.has_value()) << c.text;
    EXPECT_EQ(typed->exact, c.expected) << c.text;
    EXPECT_EQ(typed->text, c.text);
    if (!std::isnan(typed->value)) {
      EXPECT_EQ(typed->value, std::strtod(c.text, nullptr)) << c.text;
    }
  }
}

TEST(TypedDecimalTest, RefusesWhatIsNotAWholeFiniteDecimal) {
  for (const char* text : {"", "-", ".", "1e", "1e+", "1.2.3", "+1", " 1", "1 ", "0x1p3", "inf",
                           "-infinity", "1e99999999999999999999", "1e400", "1e-400", "2ms"}) {
    EXPECT_FALSE(readTypedDecimal(text).has_value()) << text;
  }
}

// Model test against the library's own reading of decimal text: whenever a
// typed text has an exact decimal, units / 10^scale reads as the same double
// as the text.
TEST(TypedDecimalTest, ExactDecimalReadsAsTheSameDoubleAsItsText) {
  std::mt19937 engine(2024);
  const auto digits = [&](int most) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, most)(engine);
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + engine() % 10);
    return text;
  };
  int exact = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = engine() % 2 ? "-" : "";
    text += digits(10);
    if (engine() % 2) {
      text += '.';
      text += digits(10);
    }
    if (engine() % 2) {
      text += engine() % 2 ? 'e' : 'E';
      const int exponent = std::uniform_int_distribution<int>(-25, 25)(engine);
      if (exponent >= 0 && engine() % 2) text += '+';
      text += std::to_string(exponent);
    }
    const std::optional<TypedDecimal> typed = readTypedDecimal(text);
    if (!typed || !typed->exact) continue;
    ++exact;
    const std::string scaled =
        std::to_string(typed->exact->units) + "e-" + std::to_string(typed->exact->scale);
    EXPECT_EQ(std::strtod(scaled.c_str(), nullptr), std::strtod(text.c_str(), nullptr)) << text;
    EXPECT_EQ(typed->value, std::strtod(text.c_str(), nullptr)) << text;
  }
  EXPECT_GT(exact, 5000);
}

// A typed value keeps the decimal of its text; a value not typed takes the
// shortest decimal of its double.
TEST(TypedDecimalTest, DecimalIsTheTextOrTheShortestOfTheDouble) {
  struct Case {
    const char* name;
    TypedDecimal decimal;
    std::optional<ExactDecimal> expected;
  };
  const Case cases[] = {
      {"typed seventeen digits", *readTypedDecimal("0.30000000000000001"),
       ExactDecimal{30000000000000001, 17}},
      {"not typed", untypedDecimal(0.3), ExactDecimal{3, 1}},
      {"exponent form", *readTypedDecimal("25E-2"), ExactDecimal{25, 2}},
      {"typed too long keeps doubles", *readTypedDecimal("0.3000000000000000000001"), std::nullopt},
      {"double too small", untypedDecimal(1e-19), std::nullopt},
      {"not a number", untypedDecimal(std::nan("")), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decimal.exact, c.expected) << c.name;
  EXPECT_EQ(readTypedDecimal("0.3000000000000000000001")->value, 0.3);
  EXPECT_EQ(shortestDecimal(0.30000000000000001), (ExactDecimal{3, 1}));
}

// Messages name a value as it was typed.
TEST(TypedDecimalTest, TextIsAsTypedOrTheShortFormOfTheDouble) {
  EXPECT_EQ(typedText(*readTypedDecimal("2.5e0")), "2.5e0");
  EXPECT_EQ(typedText(*readTypedDecimal("0.30000000000000001")), "0.30000000000000001");
  EXPECT_EQ(typedText(untypedDecimal(0.75)), "0.75");
  EXPECT_EQ(typedText(untypedDecimal(40)), "40");
}

}  // namespace

}  // namespace smsweep

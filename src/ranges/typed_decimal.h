#ifndef SMSWEEP_RANGES_TYPED_DECIMAL_H_
#define SMSWEEP_RANGES_TYPED_DECIMAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smsweep {

// units / 10^scale, exactly: |units| < 10^18, scale 0..18, and units has no
// trailing zero digit unless scale is 0, so equal decimals compare equal.
struct ExactDecimal {
  std::int64_t units = 0;
  int scale = 0;
  friend bool operator==(const ExactDecimal&, const ExactDecimal&) = default;
};

// Magnitudes of ExactDecimal units stay below 10^18, so that sums and
// differences of two of them fit in 64 bits.
inline constexpr std::int64_t kDecimalUnitLimit = 1000000000000000000;
inline constexpr int kMostScaleDigits = 18;

// 10^exponent, exponent 0..18.
constexpr std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// A decimal value as the command line gave it: its double, and the exact
// decimal a range is formed from (value_range.h). For a typed value that is
// the decimal of the text ("0.30000000000000001" is not "0.3", though both
// read as one double); for a value set in code, the shortest decimal that
// reads back as the double.
struct TypedDecimal {
  double value = 0.0;
  // Empty when the decimal does not fit ExactDecimal (or the value is NaN),
  // and when only `value` was set: a range with such a bound or step is
  // walked in double arithmetic.
  std::optional<ExactDecimal> exact;
  std::string text;  // as typed, for messages; empty when not typed
  friend bool operator==(const TypedDecimal&, const TypedDecimal&) = default;
};

// Reads a whole decimal text: an optional minus sign, digits with an
// optional decimal point and an optional exponent ("2", "-0.5", ".25",
// "1e-1", "3E+0"), whose value is finite and representable as a double (no
// white space, no plus sign, no hexadecimal, no infinity, no overflow or
// underflow). "nan" is read too, as NaN without a decimal. Empty for any
// other text. The text is parsed once, here, for both the double and the
// decimal.
std::optional<TypedDecimal> readTypedDecimal(std::string_view text);

// A decimal text as readTypedDecimal takes it, as its significant digits
// (no leading or trailing zero; empty for 0) and the power of ten they are
// scaled by: the value is (negative ? -1 : 1) x digits x 10^power. Empty
// for more than a million digits after the point, and an exponent beyond a
// million saturates there: no decimal of the program fits either way.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  long power = 0;
};
std::optional<DecimalDigits> decimalDigitsOf(std::string_view text);

// `value` as if it had been typed as its shortest decimal, with no text.
TypedDecimal untypedDecimal(double value);

// The shortest decimal that reads back as `value`; empty when it is not
// finite or does not fit ExactDecimal.
std::optional<ExactDecimal> shortestDecimal(double value);

// The decimal's text as typed, or "%g" of its value when it was not typed.
std::string typedText(const TypedDecimal& decimal);

}  // namespace smsweep

#endif  // SMSWEEP_RANGES_TYPED_DECIMAL_H_

#ifndef SMSWEEP_EXPERIMENT_VALUE_RANGE_H_
#define SMSWEEP_EXPERIMENT_VALUE_RANGE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The value ranges of a sweep: H counts, and Theta and utilisation values.
//
// Theta and utilisation bounds and steps are decimals as typed: each is taken
// as the exact decimal of its command-line text (or, where no text is given,
// the shortest decimal that reads back as its double), the values of the
// range are formed from them in exact decimal arithmetic, and each value is
// then converted to its nearest double. So 0.3 to 3.0 in steps of 0.3 ends at
// the double of 3.0, and 0.1 to 0.5 in steps of 0.1 holds the double of 0.3.
// When the bounds and step together need more than 18 decimal digits (for
// example 1e-30 to 1e10), the range falls back to double arithmetic: start +
// i * step while within the end plus a tolerance of 1e-9 * step, a value
// within the tolerance past the end standing for the end, and a value whose
// double equals the one before it listed again, as the exact walk lists it;
// a step lost entirely in the rounding of the start gives the start alone.

// units / 10^scale, exactly: |units| < 10^18, scale 0..18, and units has no
// trailing zero digit unless scale is 0, so equal decimals compare equal.
struct ExactDecimal {
  std::int64_t units = 0;
  int scale = 0;
  friend bool operator==(const ExactDecimal&, const ExactDecimal&) = default;
};

// The exact decimal of a typed value: an optional minus sign, digits with an
// optional decimal point and an optional exponent ("2", "-0.5", ".25",
// "1e-1", "3E+0"). Empty when the text is not of that form or its decimal
// does not fit ExactDecimal.
std::optional<ExactDecimal> typedDecimal(std::string_view text);

// The shortest decimal that reads back as `value`; empty when it is not
// finite or does not fit ExactDecimal.
std::optional<ExactDecimal> shortestDecimal(double value);

// The decimal a range takes for `value` typed as `text`: typedDecimal(text)
// when the text reads as `value`, else (no text, or text of another value)
// shortestDecimal(value). Empty when it does not fit, and the range then
// keeps double arithmetic.
std::optional<ExactDecimal> rangeDecimal(double value, std::string_view text);

// The command-line text of a range's start, end and step; an empty text
// stands for a value that was not typed.
struct RangeText {
  std::string_view start;
  std::string_view end;
  std::string_view step;
};

// The H values of a sweep: hMin, hMin + hStep, ... up to hMax inclusive
// (hStep >= 1). Counted in 64 bits, so a range near 2^32 ends instead of
// wrapping. Empty when hMin > hMax or hStep is 0.
std::vector<std::uint32_t> smCounts(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep);

// How many values smCounts lists, without listing them.
std::uint64_t smCountOf(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep);

// Most values a Theta or utilisation range may have. Each Theta value means
// two runs per H; a step small enough to pass this is a typing error, and
// listing its values would exhaust memory.
inline constexpr double kMostRangeValues = 1e7;

enum class RangeDirection { Up, Down };

// The range walker: start, start + step, ... up to `end` inclusive (Up), or
// start, start - step, ... down to `end` inclusive (Down); step > 0. Empty
// when the end lies before the start, when a value is not a number or when
// step is not positive. Throws std::invalid_argument, naming the range as
// `what`, for more than kMostRangeValues values.
std::vector<double> walkRange(double start, double end, double step, RangeDirection direction,
                              std::string_view what, RangeText text = {});

// A value of a range with the exact decimal it was formed from; no decimal
// when the range was walked in double arithmetic.
struct RangeValue {
  double value = 0.0;
  std::optional<ExactDecimal> decimal;
};

// walkRange's values, each with its decimal.
std::vector<RangeValue> walkRangeValues(double start, double end, double step,
                                        RangeDirection direction, std::string_view what,
                                        RangeText text = {});

// The Theta values of a sweep: thetaMin up to thetaMax in steps of thetaStep,
// each typed as the text of the same name (empty where not typed).
std::vector<double> thetaValues(double thetaMin, double thetaMax, double thetaStep,
                                std::string_view thetaMinText = {},
                                std::string_view thetaMaxText = {},
                                std::string_view thetaStepText = {});

// thetaValues, each with its decimal: the slice boundaries of a run are
// formed from it (k x Theta exactly, then rounded once).
std::vector<RangeValue> thetaRangeValues(double thetaMin, double thetaMax, double thetaStep,
                                         std::string_view thetaMinText = {},
                                         std::string_view thetaMaxText = {},
                                         std::string_view thetaStepText = {});

// The utilisations of a batch: utilMax down to utilMin in steps of utilStep.
// A utilStep of 0 gives utilMax alone when utilMin equals utilMax, and
// nothing otherwise.
// Each value is typed as the text of the same name (empty where not typed).
std::vector<double> utilizationValues(double utilMin, double utilMax, double utilStep,
                                      std::string_view utilMinText = {},
                                      std::string_view utilMaxText = {},
                                      std::string_view utilStepText = {});

#endif  // SMSWEEP_EXPERIMENT_VALUE_RANGE_H_

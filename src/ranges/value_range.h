#ifndef SMSWEEP_RANGES_VALUE_RANGE_H_
#define SMSWEEP_RANGES_VALUE_RANGE_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ranges/typed_decimal.h"

namespace smsweep {

// The value ranges of a sweep and a batch: counts (H, M), and Theta and
// utilisation values.
//
// Theta and utilisation bounds and steps are decimals as typed: each is taken
// as its exact decimal (typed_decimal.h: the decimal of its command-line
// text, or the shortest one of its double), the values of the
// range are formed from them in exact decimal arithmetic, and each value is
// then converted to its nearest double. So 0.3 to 3.0 in steps of 0.3 ends at
// the double of 3.0, and 0.1 to 0.5 in steps of 0.1 holds the double of 0.3.
// When the bounds and step together need more than 18 decimal digits (for
// example 1e-30 to 1e10), the range falls back to double arithmetic: start +
// i * step while within the end plus a tolerance of 1e-9 * step, a value
// within the tolerance past the end standing for the end, and a value whose
// double equals the one before it listed again, as the exact walk lists it;
// a step lost entirely in the rounding of the start gives the start alone.

// A range as typed: from `min` to `max` in steps of `step`.
struct DecimalRange {
  TypedDecimal min;
  TypedDecimal max;
  TypedDecimal step;
  friend bool operator==(const DecimalRange&, const DecimalRange&) = default;
};

// A range of counts (the H of a sweep, the M of a batch): min, min + step,
// ... up to max inclusive (step >= 1). Walked in 64 bits, so a range near
// 2^32 ends instead of wrapping. Empty when min > max or step is 0.
struct CountRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::uint32_t step = 0;
};

// How many values `range` holds, without listing them.
std::uint64_t countOf(CountRange range);

// Whether `value` is one of the values of `range`.
bool holds(CountRange range, std::uint32_t value);

// The largest value of `range`, which is not empty.
std::uint32_t lastOf(CountRange range);

// Calls visit(value) for each value of `range`, from min up, without listing
// them (a range of 2^32 values holds no storage). A `visit` that returns bool
// ends the walk by returning false; forEachCount then returns false, else
// true.
template <typename Visit>
bool forEachCount(CountRange range, Visit&& visit) {
  for (std::uint64_t value = range.min; range.step > 0 && value <= range.max; value += range.step) {
    const auto count = static_cast<std::uint32_t>(value);
    if constexpr (std::is_same_v<decltype(visit(count)), bool>) {
      if (!visit(count)) return false;
    } else {
      visit(count);
    }
  }
  return true;
}

// The H values of a sweep from hMin to hMax in steps of hStep, listed.
std::vector<std::uint32_t> smCounts(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep);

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
std::vector<double> walkRange(const TypedDecimal& start, const TypedDecimal& end,
                              const TypedDecimal& step, RangeDirection direction,
                              std::string_view what);

// A value of a range with the exact decimal it was formed from; no decimal
// when the range was walked in double arithmetic.
struct RangeValue {
  double value = 0.0;
  std::optional<ExactDecimal> decimal;
};

// walkRange's values, each with its decimal.
std::vector<RangeValue> walkRangeValues(const TypedDecimal& start, const TypedDecimal& end,
                                        const TypedDecimal& step, RangeDirection direction,
                                        std::string_view what);

// The Theta values of a sweep: theta.min up to theta.max in steps of
// theta.step.
std::vector<double> thetaValues(const DecimalRange& theta);

// thetaValues, each with its decimal: the slice boundaries of a run are
// formed from it (k x Theta exactly, then rounded once).
std::vector<RangeValue> thetaRangeValues(const DecimalRange& theta);

// The utilisations of a batch: utilization.max down to utilization.min in
// steps of utilization.step. A step of 0 gives the maximum alone when the
// bounds are equal, and nothing otherwise.
std::vector<double> utilizationValues(const DecimalRange& utilization);

}  // namespace smsweep

#endif  // SMSWEEP_RANGES_VALUE_RANGE_H_

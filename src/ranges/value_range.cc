#include "ranges/value_range.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace smsweep {

std::uint64_t countOf(CountRange range) {
  if (range.step == 0 || range.min > range.max) return 0;
  return (std::uint64_t{range.max} - range.min) / range.step + 1;
}

bool holds(CountRange range, std::uint32_t value) {
  return range.step > 0 && value >= range.min && value <= range.max &&
         (value - range.min) % range.step == 0;
}

std::uint32_t lastOf(CountRange range) {
  return range.min + (range.max - range.min) / range.step * range.step;
}

std::vector<std::uint32_t> smCounts(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep) {
  std::vector<std::uint32_t> values;
  forEachCount({hMin, hMax, hStep}, [&](std::uint32_t h) { values.push_back(h); });
  return values;
}

namespace {

// units / 10^scale with trailing zero digits taken off the units.
ExactDecimal normalizedDecimal(std::int64_t units, int scale) {
  while (scale > 0 && units % 10 == 0) {
    units /= 10;
    --scale;
  }
  return ExactDecimal{units, scale};
}

// `d` in units of 10^-scale (scale >= d.scale); empty when that leaves the
// unit limit.
std::optional<std::int64_t> unitsAtScale(ExactDecimal d, int scale) {
  const std::int64_t factor = powerOfTen(scale - d.scale);
  if (d.units >= kDecimalUnitLimit / factor || d.units <= -kDecimalUnitLimit / factor)
    return std::nullopt;
  return d.units * factor;
}

// The double nearest to units / 10^scale. Division of two exactly held
// doubles rounds correctly; beyond 2^53 units the text reader rounds.
double nearestDouble(std::int64_t units, int scale) {
  constexpr std::int64_t kExactUnits = std::int64_t{1} << 53;
  if (units <= kExactUnits && units >= -kExactUnits) {
    return static_cast<double>(units) / static_cast<double>(powerOfTen(scale));
  }
  char text[48];
  std::snprintf(text, sizeof text, "%llde-%d", static_cast<long long>(units), scale);
  return std::strtod(text, nullptr);
}

[[noreturn]] void throwTooManyValues(double start, double end, double step,
                                     RangeDirection direction, std::string_view what) {
  char message[256];
  std::snprintf(message, sizeof message,
                "%.*s from %g %s %g in steps of %g gives more than %.0f values",
                static_cast<int>(what.size()), what.data(), start,
                direction == RangeDirection::Up ? "to" : "down to", end, step, kMostRangeValues);
  throw std::invalid_argument(message);
}

// The range in exact decimal arithmetic; empty when a value does not fit
// ExactDecimal.
std::optional<std::vector<RangeValue>> walkExactly(const TypedDecimal& startDecimal,
                                                   const TypedDecimal& endDecimal,
                                                   const TypedDecimal& stepDecimal,
                                                   RangeDirection direction,
                                                   std::string_view what) {
  const std::optional<ExactDecimal>& first = startDecimal.exact;
  const std::optional<ExactDecimal>& last = endDecimal.exact;
  const std::optional<ExactDecimal>& stride = stepDecimal.exact;
  if (!first || !last || !stride) return std::nullopt;
  const double start = startDecimal.value;
  const int scale = std::max({first->scale, last->scale, stride->scale});
  const std::optional<std::int64_t> a = unitsAtScale(*first, scale);
  const std::optional<std::int64_t> b = unitsAtScale(*last, scale);
  const std::optional<std::int64_t> s = unitsAtScale(*stride, scale);
  if (!a || !b || !s || *s == 0) return std::nullopt;
  const std::int64_t span = direction == RangeDirection::Up ? *b - *a : *a - *b;
  // The walk is given bounds in order as doubles; typed decimals of one
  // double can still lie the other way round ("0.30000000000000001" to
  // "0.3"), and the start is then listed alone, as for equal bounds.
  if (span < 0) return std::vector<RangeValue>{{start, first}};
  const std::int64_t count = span / *s + 1;
  if (static_cast<double>(count) > kMostRangeValues) {
    throwTooManyValues(start, endDecimal.value, stepDecimal.value, direction, what);
  }
  const std::int64_t signedStep = direction == RangeDirection::Up ? *s : -*s;
  std::vector<RangeValue> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t units = *a + i * signedStep;
    values.push_back({nearestDouble(units, scale), normalizedDecimal(units, scale)});
  }
  return values;
}

// 128-bit integers, which GCC and Clang both have.
__extension__ using Wide = __int128;
__extension__ using UnsignedWide = unsigned __int128;

// A decimal of up to 36 significant digits: units / 10^scale, scale 0..36.
struct WideDecimal {
  Wide units = 0;
  int scale = 0;
};

constexpr int kMostWideDigits = 36;

// The decimal of a typed text ([-]digits[.digits][(e|E)[+|-]digits], as
// readTypedDecimal took it); empty when it is not typed or needs more than
// kMostWideDigits digits on either side of the point.
std::optional<WideDecimal> wideDecimalOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::optional<DecimalDigits> read = decimalDigitsOf(text);
  if (!read) return std::nullopt;
  DecimalDigits d = *read;
  if (d.power > 0 && d.power <= kMostWideDigits) {
    d.digits.append(static_cast<std::size_t>(d.power), '0');
    d.power = 0;
  }
  if (d.digits.size() > kMostWideDigits || d.power > 0 || -d.power > kMostWideDigits) {
    return std::nullopt;
  }
  Wide units = 0;
  for (const char c : d.digits) units = units * 10 + (c - '0');
  return WideDecimal{d.negative ? -units : units, static_cast<int>(-d.power)};
}

Wide wideAtScale(const WideDecimal& d, int scale) {
  Wide units = d.units;
  for (int i = d.scale; i < scale; ++i) units *= 10;
  return units;
}

// The double nearest to units / 10^scale.
double nearestWideDouble(Wide units, int scale) {
  const bool negative = units < 0;
  UnsignedWide magnitude =
      negative ? -static_cast<UnsignedWide>(units) : static_cast<UnsignedWide>(units);
  char digits[48];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0);
  std::string text = negative ? "-" : "";
  while (length > 0) text += digits[--length];
  text += "e-" + std::to_string(scale);
  return std::strtod(text.c_str(), nullptr);
}

// The range of bounds and step typed with more digits than ExactDecimal
// holds, counted in their decimals: as many values as the decimals give,
// each the double nearest to its decimal, so a value whose double equals
// the one before it is listed again. Empty when a text does not fit
// WideDecimal. The values carry no decimal: their slices start at k x Theta
// rounded once in double arithmetic.
std::optional<std::vector<RangeValue>> walkWideDecimals(const TypedDecimal& startDecimal,
                                                        const TypedDecimal& endDecimal,
                                                        const TypedDecimal& stepDecimal,
                                                        RangeDirection direction,
                                                        std::string_view what) {
  const std::optional<WideDecimal> first = wideDecimalOf(startDecimal.text);
  const std::optional<WideDecimal> last = wideDecimalOf(endDecimal.text);
  const std::optional<WideDecimal> stride = wideDecimalOf(stepDecimal.text);
  if (!first || !last || !stride) return std::nullopt;
  const int scale = std::max({first->scale, last->scale, stride->scale});
  const Wide a = wideAtScale(*first, scale);
  const Wide b = wideAtScale(*last, scale);
  const Wide s = wideAtScale(*stride, scale);
  if (s <= 0) return std::nullopt;
  const Wide span = direction == RangeDirection::Up ? b - a : a - b;
  if (span < 0) return std::vector<RangeValue>{{startDecimal.value, std::nullopt}};
  const Wide count = span / s + 1;
  if (static_cast<double>(count) > kMostRangeValues) {
    throwTooManyValues(startDecimal.value, endDecimal.value, stepDecimal.value, direction, what);
  }
  const Wide signedStep = direction == RangeDirection::Up ? s : -s;
  std::vector<RangeValue> values;
  for (Wide i = 0; i < count; ++i) {
    values.push_back({nearestWideDouble(a + i * signedStep, scale), std::nullopt});
  }
  return values;
}

// The range in double arithmetic, for bounds that do not fit ExactDecimal.
std::vector<RangeValue> walkInDoubles(double start, double end, double step,
                                      RangeDirection direction, std::string_view what) {
  const double sign = direction == RangeDirection::Up ? 1.0 : -1.0;
  const double last = end + sign * (1e-9 * step);
  if (sign * (last - start) / step >= kMostRangeValues) {
    throwTooManyValues(start, end, step, direction, what);
  }
  // A step lost in the rounding of the start (1e308 + 1 is 1e308) would
  // repeat the start without end: the range is the start alone.
  if (start + sign * step == start) return {{start, std::nullopt}};
  std::vector<RangeValue> values;
  // The step count bounds the walk. A value whose double equals the one
  // before it (a step smaller than the spacing of doubles there) is listed
  // again, as the exact walk lists it.
  const double steps = sign * (last - start) / step + 1;
  for (std::uint64_t i = 0; static_cast<double>(i) <= steps; ++i) {
    const double value = start + sign * (static_cast<double>(i) * step);
    if (!(sign * (last - value) >= 0)) break;
    // A value within the tolerance past the end stands for the end.
    values.push_back({sign * (value - end) > 0 ? end : value, std::nullopt});
  }
  return values;
}

}  // namespace

std::vector<RangeValue> walkRangeValues(const TypedDecimal& start, const TypedDecimal& end,
                                        const TypedDecimal& step, RangeDirection direction,
                                        std::string_view what) {
  const double sign = direction == RangeDirection::Up ? 1.0 : -1.0;
  if (!(step.value > 0) || !(sign * (end.value - start.value) >= 0)) return {};
  if (std::optional<std::vector<RangeValue>> exact =
          walkExactly(start, end, step, direction, what)) {
    return std::move(*exact);
  }
  if (std::optional<std::vector<RangeValue>> wide =
          walkWideDecimals(start, end, step, direction, what)) {
    return std::move(*wide);
  }
  return walkInDoubles(start.value, end.value, step.value, direction, what);
}

std::vector<double> walkRange(const TypedDecimal& start, const TypedDecimal& end,
                              const TypedDecimal& step, RangeDirection direction,
                              std::string_view what) {
  std::vector<double> values;
  for (const RangeValue& value : walkRangeValues(start, end, step, direction, what)) {
    values.push_back(value.value);
  }
  return values;
}

std::vector<RangeValue> thetaRangeValues(const DecimalRange& theta) {
  return walkRangeValues(theta.min, theta.max, theta.step, RangeDirection::Up, "Theta");
}

std::vector<double> thetaValues(const DecimalRange& theta) {
  return walkRange(theta.min, theta.max, theta.step, RangeDirection::Up, "Theta");
}

std::vector<double> utilizationValues(const DecimalRange& utilization) {
  if (utilization.step.value == 0) {
    if (utilization.max.value == utilization.min.value) return {utilization.max.value};
    return {};
  }
  return walkRange(utilization.max, utilization.min, utilization.step, RangeDirection::Down,
                   "utilisation");
}

}  // namespace smsweep

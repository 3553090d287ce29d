#include "experiment/value_range.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

std::vector<std::uint32_t> smCounts(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep) {
  std::vector<std::uint32_t> values;
  if (hStep == 0) return values;
  for (std::uint64_t h = hMin; h <= hMax; h += hStep)
    values.push_back(static_cast<std::uint32_t>(h));
  return values;
}

std::uint64_t smCountOf(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep) {
  if (hStep == 0 || hMin > hMax) return 0;
  return (std::uint64_t{hMax} - hMin) / hStep + 1;
}

namespace {

// Magnitudes of scaled units stay below 10^18, so that sums and differences
// of two of them fit in 64 bits.
constexpr std::int64_t kUnitLimit = 1000000000000000000;
constexpr int kMostScaleDigits = 18;

// units / 10^scale, exactly.
struct ScaledDecimal {
  std::int64_t units = 0;
  int scale = 0;  // 0..kMostScaleDigits
};

std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// The shortest decimal that reads back as `value`; empty when it is not
// finite or does not fit the scaled form.
std::optional<ScaledDecimal> shortestDecimal(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Scientific form, shortest round trip: [-]d[.ddd]e(+|-)xx, at most 17 digits.
  char text[64];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::int64_t digits = 0;
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    digits = digits * 10 + (*p - '0');
    ++count;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);
  // value = digits * 10^(exponent - (count - 1))
  int scale = count - 1 - exponent;
  if (scale < 0) {
    if (-scale > kMostScaleDigits || digits >= kUnitLimit / powerOfTen(-scale)) return std::nullopt;
    digits *= powerOfTen(-scale);
    scale = 0;
  }
  if (scale > kMostScaleDigits) return std::nullopt;
  return ScaledDecimal{negative ? -digits : digits, scale};
}

// `d` in units of 10^-scale (scale >= d.scale); empty when that leaves the
// unit limit.
std::optional<std::int64_t> unitsAtScale(ScaledDecimal d, int scale) {
  const std::int64_t factor = powerOfTen(scale - d.scale);
  if (d.units >= kUnitLimit / factor || d.units <= -kUnitLimit / factor) return std::nullopt;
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
// the scaled form.
std::optional<std::vector<double>> walkExactly(double start, double end, double step,
                                               RangeDirection direction, std::string_view what) {
  const std::optional<ScaledDecimal> first = shortestDecimal(start);
  const std::optional<ScaledDecimal> last = shortestDecimal(end);
  const std::optional<ScaledDecimal> stride = shortestDecimal(step);
  if (!first || !last || !stride) return std::nullopt;
  const int scale = std::max({first->scale, last->scale, stride->scale});
  const std::optional<std::int64_t> a = unitsAtScale(*first, scale);
  const std::optional<std::int64_t> b = unitsAtScale(*last, scale);
  const std::optional<std::int64_t> s = unitsAtScale(*stride, scale);
  if (!a || !b || !s) return std::nullopt;
  const std::int64_t span = direction == RangeDirection::Up ? *b - *a : *a - *b;
  const std::int64_t count = span / *s + 1;
  if (static_cast<double>(count) > kMostRangeValues) {
    throwTooManyValues(start, end, step, direction, what);
  }
  const std::int64_t signedStep = direction == RangeDirection::Up ? *s : -*s;
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    values.push_back(nearestDouble(*a + i * signedStep, scale));
  return values;
}

// The range in double arithmetic, for bounds that do not fit the scaled form.
std::vector<double> walkInDoubles(double start, double end, double step, RangeDirection direction,
                                  std::string_view what) {
  const double sign = direction == RangeDirection::Up ? 1.0 : -1.0;
  const double last = end + sign * (1e-9 * step);
  if (sign * (last - start) / step >= kMostRangeValues) {
    throwTooManyValues(start, end, step, direction, what);
  }
  std::vector<double> values;
  // The step count bounds the walk where a step is lost in the rounding of
  // large bounds (1e308 + 1 is 1e308); a value equal to the one before it is
  // not repeated.
  const double steps = sign * (last - start) / step + 1;
  for (std::uint64_t i = 0; static_cast<double>(i) <= steps; ++i) {
    const double value = start + sign * (static_cast<double>(i) * step);
    if (!(sign * (last - value) >= 0)) break;
    if (!values.empty() && !(sign * (value - values.back()) > 0)) continue;
    // A value within the tolerance past the end stands for the end.
    values.push_back(sign * (value - end) > 0 ? end : value);
  }
  return values;
}

}  // namespace

std::vector<double> walkRange(double start, double end, double step, RangeDirection direction,
                              std::string_view what) {
  const double sign = direction == RangeDirection::Up ? 1.0 : -1.0;
  if (!(step > 0) || !(sign * (end - start) >= 0)) return {};
  if (std::optional<std::vector<double>> exact = walkExactly(start, end, step, direction, what)) {
    return std::move(*exact);
  }
  return walkInDoubles(start, end, step, direction, what);
}

std::vector<double> thetaValues(double thetaMin, double thetaMax, double thetaStep) {
  return walkRange(thetaMin, thetaMax, thetaStep, RangeDirection::Up, "Theta");
}

std::vector<double> utilizationValues(double utilMin, double utilMax, double utilStep) {
  if (utilStep == 0) {
    if (utilMax == utilMin) return {utilMax};
    return {};
  }
  return walkRange(utilMax, utilMin, utilStep, RangeDirection::Down, "utilisation");
}

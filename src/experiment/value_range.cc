#include "experiment/value_range.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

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

std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// units * 10^power as an ExactDecimal; empty when it does not fit. `units`
// has no trailing zero digit (or is 0) and |units| < 10^18.
std::optional<ExactDecimal> scaledDecimal(std::int64_t units, long power) {
  if (power > 0) {
    if (power > kMostScaleDigits || units >= kUnitLimit / powerOfTen(static_cast<int>(power)) ||
        units <= -kUnitLimit / powerOfTen(static_cast<int>(power))) {
      return std::nullopt;
    }
    return ExactDecimal{units * powerOfTen(static_cast<int>(power)), 0};
  }
  if (-power > kMostScaleDigits) return std::nullopt;
  return ExactDecimal{units, static_cast<int>(-power)};
}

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
// ExactDecimal.
std::optional<std::vector<RangeValue>> walkExactly(double start, double end, double step,
                                                   RangeDirection direction, std::string_view what,
                                                   RangeText text) {
  const std::optional<ExactDecimal> first = rangeDecimal(start, text.start);
  const std::optional<ExactDecimal> last = rangeDecimal(end, text.end);
  const std::optional<ExactDecimal> stride = rangeDecimal(step, text.step);
  if (!first || !last || !stride) return std::nullopt;
  const int scale = std::max({first->scale, last->scale, stride->scale});
  const std::optional<std::int64_t> a = unitsAtScale(*first, scale);
  const std::optional<std::int64_t> b = unitsAtScale(*last, scale);
  const std::optional<std::int64_t> s = unitsAtScale(*stride, scale);
  if (!a || !b || !s) return std::nullopt;
  const std::int64_t span = direction == RangeDirection::Up ? *b - *a : *a - *b;
  // The walk is given bounds in order as doubles; typed decimals of one
  // double can still lie the other way round ("0.30000000000000001" to
  // "0.3"), and the start is then listed alone, as for equal bounds.
  if (span < 0) return std::vector<RangeValue>{{start, first}};
  const std::int64_t count = span / *s + 1;
  if (static_cast<double>(count) > kMostRangeValues) {
    throwTooManyValues(start, end, step, direction, what);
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

std::optional<ExactDecimal> typedDecimal(std::string_view text) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  // The significant digits, without leading zeros, and how many digits
  // follow the decimal point.
  std::string digits;
  long fractionDigits = 0;
  bool anyDigit = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    anyDigit = true;
    if (point) ++fractionDigits;
    if (!digits.empty() || c != '0') digits += c;
  }
  if (!anyDigit) return std::nullopt;
  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    const bool negativeExponent = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (at == text.size()) return std::nullopt;
    for (; at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      // Beyond a million the decimal cannot fit; saturate instead of wrapping.
      if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (at != text.size()) return std::nullopt;
  if (fractionDigits > 1000000) return std::nullopt;
  long power = exponent - fractionDigits;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++power;
  }
  if (digits.empty()) return ExactDecimal{};
  if (digits.size() > static_cast<std::size_t>(kMostScaleDigits)) return std::nullopt;
  std::int64_t units = 0;
  for (const char c : digits) units = units * 10 + (c - '0');
  return scaledDecimal(negative ? -units : units, power);
}

std::optional<ExactDecimal> shortestDecimal(double value) {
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
  return scaledDecimal(negative ? -digits : digits, exponent - (count - 1));
}

std::optional<ExactDecimal> rangeDecimal(double value, std::string_view text) {
  if (!text.empty()) {
    double typed = 0.0;
    const auto [stop, error] =
        std::from_chars(text.data(), text.data() + text.size(), typed, std::chars_format::general);
    if (error == std::errc{} && stop == text.data() + text.size() && typed == value) {
      return typedDecimal(text);
    }
  }
  return shortestDecimal(value);
}

std::vector<RangeValue> walkRangeValues(double start, double end, double step,
                                        RangeDirection direction, std::string_view what,
                                        RangeText text) {
  const double sign = direction == RangeDirection::Up ? 1.0 : -1.0;
  if (!(step > 0) || !(sign * (end - start) >= 0)) return {};
  if (std::optional<std::vector<RangeValue>> exact =
          walkExactly(start, end, step, direction, what, text)) {
    return std::move(*exact);
  }
  return walkInDoubles(start, end, step, direction, what);
}

std::vector<double> walkRange(double start, double end, double step, RangeDirection direction,
                              std::string_view what, RangeText text) {
  std::vector<double> values;
  for (const RangeValue& value : walkRangeValues(start, end, step, direction, what, text)) {
    values.push_back(value.value);
  }
  return values;
}

std::vector<RangeValue> thetaRangeValues(double thetaMin, double thetaMax, double thetaStep,
                                         std::string_view thetaMinText,
                                         std::string_view thetaMaxText,
                                         std::string_view thetaStepText) {
  return walkRangeValues(thetaMin, thetaMax, thetaStep, RangeDirection::Up, "Theta",
                         {thetaMinText, thetaMaxText, thetaStepText});
}

std::vector<double> thetaValues(double thetaMin, double thetaMax, double thetaStep,
                                std::string_view thetaMinText, std::string_view thetaMaxText,
                                std::string_view thetaStepText) {
  return walkRange(thetaMin, thetaMax, thetaStep, RangeDirection::Up, "Theta",
                   {thetaMinText, thetaMaxText, thetaStepText});
}

std::vector<double> utilizationValues(double utilMin, double utilMax, double utilStep,
                                      std::string_view utilMinText, std::string_view utilMaxText,
                                      std::string_view utilStepText) {
  if (utilStep == 0) {
    if (utilMax == utilMin) return {utilMax};
    return {};
  }
  return walkRange(utilMax, utilMin, utilStep, RangeDirection::Down, "utilisation",
                   {utilMaxText, utilMinText, utilStepText});
}

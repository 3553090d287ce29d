#include "ranges/typed_decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace smsweep {

namespace {

// units * 10^power as an ExactDecimal; empty when it does not fit. `units`
// has no trailing zero digit (or is 0) and |units| < 10^18.
std::optional<ExactDecimal> scaledDecimal(std::int64_t units, long power) {
  if (power > 0) {
    if (power > kMostScaleDigits ||
        units >= kDecimalUnitLimit / powerOfTen(static_cast<int>(power)) ||
        units <= -kDecimalUnitLimit / powerOfTen(static_cast<int>(power))) {
      return std::nullopt;
    }
    return ExactDecimal{units * powerOfTen(static_cast<int>(power)), 0};
  }
  if (-power > kMostScaleDigits) return std::nullopt;
  return ExactDecimal{units, static_cast<int>(-power)};
}

// The exponent of a decimal text from `at`, just past its 'e' or 'E':
// [+|-]digits. Beyond a million no decimal can fit, so it saturates there
// instead of wrapping.
long exponentOf(std::string_view text, std::size_t at) {
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  long exponent = 0;
  for (; at < text.size(); ++at) {
    if (exponent < 1000000) exponent = exponent * 10 + (text[at] - '0');
  }
  return negative ? -exponent : exponent;
}

// The exact decimal of `text` (decimalDigitsOf); empty when it does not fit.
std::optional<ExactDecimal> exactDecimalOf(std::string_view text) {
  const std::optional<DecimalDigits> read = decimalDigitsOf(text);
  if (!read) return std::nullopt;
  const DecimalDigits& d = *read;
  if (d.digits.empty()) return ExactDecimal{};
  if (d.digits.size() > static_cast<std::size_t>(kMostScaleDigits)) return std::nullopt;
  std::int64_t units = 0;
  for (const char c : d.digits) units = units * 10 + (c - '0');
  return scaledDecimal(d.negative ? -units : units, d.power);
}

}  // namespace

std::optional<DecimalDigits> decimalDigitsOf(std::string_view text) {
  DecimalDigits d;
  d.negative = text.front() == '-';
  long fractionDigits = 0;
  bool point = false;
  std::size_t at = d.negative ? 1 : 0;
  for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    if (point) ++fractionDigits;
    if (!d.digits.empty() || text[at] != '0') d.digits += text[at];
  }
  if (fractionDigits > 1000000) return std::nullopt;
  d.power = (at < text.size() ? exponentOf(text, at + 1) : 0) - fractionDigits;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.power;
  }
  return d;
}

std::optional<TypedDecimal> readTypedDecimal(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading white space or plus sign and, in the general
  // format, no hexadecimal; it reports overflow and underflow as out of range.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc{} || stop != end || std::isinf(value)) return std::nullopt;
  TypedDecimal typed{value, std::nullopt, std::string(text)};
  if (!std::isnan(value)) typed.exact = exactDecimalOf(text);
  return typed;
}

TypedDecimal untypedDecimal(double value) { return {value, shortestDecimal(value), {}}; }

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

std::string typedText(const TypedDecimal& decimal) {
  if (!decimal.text.empty()) return decimal.text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", decimal.value);
  return buffer;
}

}  // namespace smsweep

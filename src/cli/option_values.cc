#include "cli/option_values.h"

#include <charconv>
#include <cmath>
#include <system_error>

std::optional<std::uint32_t> readCount(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<double> readDecimal(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading white space or plus sign and, in the general
  // format, no hexadecimal; it reports overflow and underflow as out of range.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc{} || stop != end || std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<double> readListDecimal(std::string_view text) {
  const std::optional<double> value = readDecimal(text);
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

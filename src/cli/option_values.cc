#include "cli/option_values.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "experiment/typed_decimal.h"

std::optional<std::uint32_t> readCount(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<double> readDecimal(std::string_view text) {
  const std::optional<TypedDecimal> typed = readTypedDecimal(text);
  if (!typed) return std::nullopt;
  return typed->value;
}

std::optional<double> readListDecimal(std::string_view text) {
  const std::optional<double> value = readDecimal(text);
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

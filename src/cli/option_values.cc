/*
 * Parses single command-line values, with an empty optional as the only sign of failure. The list
 * and place readers build on the count and decimal readers, so their strictness carries over to
 * each field of a place.
 */
#include "cli/option_values.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "ranges/typed_decimal.h"

namespace smsweep {

std::optional<std::uint32_t> readCount(std::string_view text) {
  // The empty test has to come first, since front() needs at least one character.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // from_chars stops at the first non-digit without an error, so "12x" is caught by the end check;
  // 4294967296 is caught by the error code.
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

std::optional<TypedPlace> readPlace(std::string_view text) {
  std::string_view fields[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t comma = text.find(',');
    // The first three fields need a comma after them and the fourth must have none: "0.5,4,0"
    // fails at i = 2 and "0.5,4,0,7,1" at i = 3.
    if ((comma == std::string_view::npos) != (i == 3)) return std::nullopt;
    fields[i] = text.substr(0, comma);
    text.remove_prefix(i == 3 ? text.size() : comma + 1);
  }
  const std::optional<double> utilization = readListDecimal(fields[0]);
  const std::optional<std::uint32_t> cores = readCount(fields[1]);
  const std::optional<std::uint32_t> pair = readCount(fields[2]);
  const std::optional<std::uint32_t> index = readCount(fields[3]);
  if (!utilization || !cores || !pair || !index) return std::nullopt;
  return TypedPlace{*utilization, *cores, *pair, *index};
}

}  // namespace smsweep

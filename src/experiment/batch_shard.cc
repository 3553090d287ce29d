/*
 * Reads a shard's "K/N" text by cutting it at the first slash and passing both halves through the
 * same strict 32-bit check.
 */
#include "experiment/batch_shard.h"

namespace {

// Plain decimal digits whose value fits in 32 bits.
std::optional<std::uint32_t> count32(std::string_view text) {
  // Ten digits are enough for 4294967295 and keep the sum below 10^10, so it cannot wrap before
  // the range check; longer text is refused even when its extra digits are leading zeros.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<BatchShard> parseBatchShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = count32(text.substr(0, slash));
  const auto count = count32(text.substr(slash + 1));
  if (!index || !count || *index >= *count) return std::nullopt;
  return BatchShard{*index, *count};
}

// Shards of a batch: -shard K/N as typed, and the batch's groups cut into N
// ranges of about equal work, one per shard.
#include "batch/batch_shard.h"

#include <cmath>

namespace smsweep {

namespace {

// Plain decimal digits whose value fits in 32 bits.
std::optional<std::uint32_t> count32(std::string_view text) {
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

namespace {

// Boundary b of the groups (0 <= b <= size, before group b) at which cut k of
// `count` falls, for `total` the work of all groups.
std::uint64_t cutAt(const std::vector<double>& groupWork, double total, std::uint64_t k,
                    std::uint32_t count) {
  const double n = count;
  const double groups = static_cast<double>(groupWork.size());
  const auto kd = static_cast<double>(k);
  std::uint64_t best = 0;
  double bestWork = 0.0;
  double bestPlace = 0.0;
  double before = 0.0;  // work of the groups before b, summed in order
  for (std::uint64_t b = 0; b <= groupWork.size(); ++b) {
    if (b > 0) before += groupWork[b - 1];
    // Distances scaled by `count`, so that they are exact for whole numbers.
    const double work = std::fabs(before * n - kd * total);
    const double place = std::fabs(static_cast<double>(b) * n - kd * groups);
    if (b == 0 || work < bestWork || (work == bestWork && place < bestPlace)) {
      best = b;
      bestWork = work;
      bestPlace = place;
    }
  }
  return best;
}

}  // namespace

GroupRange workShardRange(const std::vector<double>& groupWork, BatchShard shard) {
  if (shard.count == 0 || shard.index >= shard.count) return {};
  double total = 0.0;
  for (const double work : groupWork) total += work;
  return {cutAt(groupWork, total, shard.index, shard.count),
          cutAt(groupWork, total, shard.index + 1ull, shard.count)};
}

}  // namespace smsweep

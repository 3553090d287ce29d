#ifndef SMSWEEP_BATCH_BATCH_SHARD_H_
#define SMSWEEP_BATCH_BATCH_SHARD_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace smsweep {

// Which part of a batch one process runs: the batch's groups, numbered in the
// batch's order, are cut into `count` contiguous ranges and range `index` is
// run (workShardRange). {0, 1} is the whole batch.
struct BatchShard {
  std::uint32_t index = 0;  // 0 <= index < count
  std::uint32_t count = 1;
};

// Groups of the batch's order, first inclusive, last exclusive.
struct GroupRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Range `shard.index` of `shard.count` contiguous ranges that cover groups
// 0 .. groupWork.size() - 1 in order, cut so that each holds about the same
// work (groupWork[g] is group g's, at least 0). Cut k, between ranges k - 1
// and k, is the group boundary whose work before it is nearest k / count of
// the whole. Equally near boundaries (groups of no work between them, or two
// at the same distance) are told apart by how near each is to k / count of
// the group count, then the first is taken: with no work at all, or equal
// work everywhere, the ranges are about equal in groups. A cut lies within
// half a group's work of its aim, so a range's work differs from the mean by
// at most half the work of the group at or next to each of its two ends;
// with more shards than groups some ranges are empty.
GroupRange workShardRange(const std::vector<double>& groupWork, BatchShard shard);

// "K/N" with 0 <= K < N, both in plain decimal digits that fit in 32 bits, as
// written for -shard and in a shard record; nothing for any other text
// ("3/2", "1/0", "a/b", " 1/2", "+1/2").
std::optional<BatchShard> parseBatchShard(std::string_view text);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_BATCH_SHARD_H_

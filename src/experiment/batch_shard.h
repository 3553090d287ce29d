#ifndef SMSWEEP_EXPERIMENT_BATCH_SHARD_H_
#define SMSWEEP_EXPERIMENT_BATCH_SHARD_H_

#include <cstdint>
#include <optional>
#include <string_view>

// Which part of a batch one process runs: the batch's groups, numbered in the
// batch's order, are cut into `count` contiguous ranges and range `index` is
// run. {0, 1} is the whole batch.
struct BatchShard {
  std::uint32_t index = 0;  // 0 <= index < count
  std::uint32_t count = 1;
};

// "K/N" with 0 <= K < N, both in plain decimal digits that fit in 32 bits, as
// written for -shard and in a shard record; nothing for any other text
// ("3/2", "1/0", "a/b", " 1/2", "+1/2").
std::optional<BatchShard> parseBatchShard(std::string_view text);

#endif  // SMSWEEP_EXPERIMENT_BATCH_SHARD_H_

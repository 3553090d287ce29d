/*
 * Runs parseBatchShard over a table of texts and compares each result, either absent or an index
 * with its count, with the one expected.
 */
#include "experiment/batch_shard.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ParseBatchShardTest, AcceptsOnlyIndexBelowCountInPlainDigits) {
  struct Case {
    const char* text;
    std::optional<BatchShard> expected;
  };
  // Leading zeros do not change the value, so 007/10 gives index 7. A count of 4294967295 still
  // fits 32 bits; 4294967296 does not and is refused even with index 0.
  const Case cases[] = {
      {"0/1", BatchShard{0, 1}},
      {"2/3", BatchShard{2, 3}},
      {"007/10", BatchShard{7, 10}},
      {"4294967294/4294967295", BatchShard{4294967294u, 4294967295u}},
      {"3/2", std::nullopt},
      {"2/2", std::nullopt},
      {"1/0", std::nullopt},
      {"0/0", std::nullopt},
      {"a/b", std::nullopt},
      {"1", std::nullopt},
      {"/2", std::nullopt},
      {"1/", std::nullopt},
      {"1/2/3", std::nullopt},
      {" 1/2", std::nullopt},
      {"1/2 ", std::nullopt},
      {"+1/2", std::nullopt},
      {"-1/2", std::nullopt},
      {"1.0/2", std::nullopt},
      {"0/4294967296", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<BatchShard> shard = parseBatchShard(c.text);
    // Stops on a mismatch, so c.expected is known to hold a value when it is dereferenced below.
    ASSERT_EQ(shard.has_value(), c.expected.has_value());
    if (shard) {
      EXPECT_EQ(shard->index, c.expected->index);
      EXPECT_EQ(shard->count, c.expected->count);
    }
  }
}

}  // namespace

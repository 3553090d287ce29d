#include "batch/batch_shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace smsweep {

namespace {

TEST(ParseBatchShardTest, AcceptsOnlyIndexBelowCountInPlainDigits) {
  struct Case {
    const char* text;
    std::optional<BatchShard> expected;
  };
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
    ASSERT_EQ(shard.has_value(), c.expected.has_value());
    if (shard) {
      EXPECT_EQ(shard->index, c.expected->index);
      EXPECT_EQ(shard->count, c.expected->count);
    }
  }
}

// Cut k falls at the boundary whose work before it is nearest k / N of the
// whole; equally near ones go by their nearness to k / N of the groups, then
// the first is taken.
TEST(WorkShardRangeTest, CutsWhereTheWorkBeforeIsNearestItsShare) {
  struct Case {
    const char* name;
    std::vector<double> work;
    std::uint32_t count;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  };
  const Case cases[] = {
      {"WholeBatch", {3, 5}, 1, {{0, 2}}},
      {"EqualWork", {1, 1, 1, 1, 1, 1}, 3, {{0, 2}, {2, 4}, {4, 6}}},
      // 1.5 groups either way, by work and by count: the first boundary.
      {"EqualWorkHalfWay", {1, 1, 1}, 2, {{0, 1}, {1, 3}}},
      {"NoWorkGoesByCount", {0, 0, 0, 0, 0, 0}, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {"NoWorkHalfWay", {0, 0, 0, 0, 0}, 2, {{0, 2}, {2, 5}}},
      {"HeavyFirst", {4, 1, 1, 1, 1}, 2, {{0, 1}, {1, 5}}},
      {"HeavyLast", {1, 1, 1, 1, 4}, 2, {{0, 4}, {4, 5}}},
      // Boundaries 1, 2 and 3 all lie 1 from the half of 4: 2 is the half by count.
      {"EquallyNearByWorkNearestByCount", {1, 2, 0, 1}, 2, {{0, 2}, {2, 4}}},
      {"FreeGroupsBetween", {2, 0, 0, 2}, 2, {{0, 2}, {2, 4}}},
      {"OneHugeGroup", {1, 100, 1}, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {"MoreShardsThanGroups", {1, 1}, 4, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
      {"NoGroups", {}, 2, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.ranges.size(), c.count);
    for (std::uint32_t index = 0; index < c.count; ++index) {
      const GroupRange range = workShardRange(c.work, BatchShard{index, c.count});
      EXPECT_EQ(range.first, c.ranges[index].first) << index;
      EXPECT_EQ(range.last, c.ranges[index].second) << index;
    }
  }
}

// However the work lies, the ranges tile the groups in order, and each
// range's work is within half a group at each end of the mean.
TEST(WorkShardRangeTest, RangesTileTheGroupsAndStayNearTheMean) {
  std::vector<double> work;
  for (std::uint64_t g = 0; g < 97; ++g) work.push_back(static_cast<double>((g * 7919) % 53));
  double total = 0.0;
  double largest = 0.0;
  for (const double w : work) {
    total += w;
    largest = std::max(largest, w);
  }
  for (const std::uint32_t count : {1u, 2u, 5u, 16u, 97u, 200u}) {
    SCOPED_TRACE(count);
    std::uint64_t next = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
      const GroupRange range = workShardRange(work, BatchShard{index, count});
      ASSERT_EQ(range.first, next) << index;
      ASSERT_LE(range.first, range.last) << index;
      next = range.last;
      double shard = 0.0;
      for (std::uint64_t g = range.first; g < range.last; ++g) shard += work[g];
      EXPECT_LE(std::abs(shard - total / count), largest) << index;
    }
    EXPECT_EQ(next, work.size());
  }
}

}  // namespace

}  // namespace smsweep

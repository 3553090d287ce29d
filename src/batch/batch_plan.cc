/*
 * Lays out a batch as a fixed sequence of numbered groups, nested by utilization, core count,
 * period pair and block of task sets. A shard is a half-open range of those numbers, and the walk
 * visits just that range while numbering groups as the whole batch does.
 */
#include "batch/batch_plan.h"

#include <algorithm>

namespace smsweep {

std::uint32_t drawTaskCount(RandomEngine& batchEngine, std::uint32_t cores,
                            std::uint32_t numTasks) {
  const std::uint32_t least = 2 * cores;
  const auto drawn = static_cast<std::uint32_t>(uniformInt(
      batchEngine, static_cast<std::int32_t>(least), static_cast<std::int32_t>(numTasks)));
  if (numTasks < least || drawn < least) return least;
  return drawn;
}

std::vector<double> batchUtilizations(const BatchSettings& s) {
  return utilizationValues(s.utilization);
}

namespace {

std::uint64_t groupsPerCombination(const BatchSettings& s) {
  // Rounds up, so a last partial group counts: 10 sets in groups of 4 would make 3. It must match
  // the steps of the start loop in forEachBatchGroup, or group indices would drift.
  return (std::uint64_t{s.taskSetCount} + kGroupSize - 1) / kGroupSize;
}

}  // namespace

std::uint64_t batchGroupCount(const BatchSettings& s) {
  return batchUtilizations(s).size() * countOf(coreRange(s)) * s.periodMinSet.size() *
         groupsPerCombination(s);
}

GroupRange shardGroupRange(std::uint64_t groupCount, BatchShard shard) {
  if (shard.count == 0 || shard.index >= shard.count) return {};
  const std::uint64_t base = groupCount / shard.count;
  const std::uint64_t larger = groupCount % shard.count;  // shards holding base + 1
  // The first `larger` shards each take one extra group, which shifts the later ones: 10 groups
  // over 4 shards give [0,3), [3,6), [6,8), [8,10).
  const std::uint64_t first = shard.index * base + std::min<std::uint64_t>(shard.index, larger);
  return {first, first + base + (shard.index < larger ? 1 : 0)};
}

void forEachBatchGroup(const BatchSettings& settings, GroupRange range,
                       const std::function<void(const BatchGroup&)>& visit) {
  RandomEngine batchEngine;  // seed 5489, for the task counts only
  const std::vector<double> utilizations = batchUtilizations(settings);
  const std::uint64_t perCombination =
      settings.periodMinSet.size() * groupsPerCombination(settings);
  std::uint64_t combinationFirst = 0;  // index of the first group of the current (u, M)
  for (std::uint32_t ui = 0; ui < utilizations.size(); ++ui) {
    // False once the range has ended.
    const bool more = forEachCount(coreRange(settings), [&](std::uint32_t cores) {
      if (combinationFirst >= range.last) return false;
      BatchGroup group;
      group.utilization = utilizations[ui];
      // Drawn even for combinations before the range and when PerSet replaces the result, since
      // skipping a draw would change the task counts of later combinations.
      group.taskCount = drawTaskCount(batchEngine, cores, settings.numTasks);
      if (settings.taskCount == TaskCountDraw::PerSet) {
        group.taskCount = std::max(2 * cores, settings.numTasks);
      }
      group.index = combinationFirst;
      combinationFirst += perCombination;
      // The whole combination lies before the range; its draw is already made.
      if (combinationFirst <= range.first) return true;
      for (std::uint32_t pair = 0; pair < settings.periodMinSet.size(); ++pair) {
        group.periodMin = settings.periodMinSet[pair];
        // Paired by position, so periodMaxSet needs at least as many entries as periodMinSet.
        group.periodMax = settings.periodMaxSet[pair];
        for (std::uint64_t start = 0; start < settings.taskSetCount;
             start += kGroupSize, ++group.index) {
          if (group.index < range.first) continue;
          if (group.index >= range.last) return false;
          group.first = TaskSetPlace{ui, cores, pair, static_cast<std::uint32_t>(start)};
          visit(group);
        }
      }
      return true;
    });
    if (!more) return;
  }
}

}  // namespace smsweep

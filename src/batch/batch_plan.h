#ifndef SMSWEEP_BATCH_BATCH_PLAN_H_
#define SMSWEEP_BATCH_BATCH_PLAN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/global_edf.h"
#include "batch/batch_shard.h"
#include "batch/task_count_draw.h"
#include "ranges/value_range.h"
#include "sweep/configuration_sweep.h"
#include "sweep/seed_derivation.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

namespace smsweep {

// A batch: task sets generated for every utilisation, core count and period
// pair, each swept over the same H x Theta ranges.
struct BatchSettings {
  std::vector<double> periodMinSet;  // ms; pair j is (periodMinSet[j], periodMaxSet[j])
  std::vector<double> periodMaxSet;
  DecimalRange utilization;  // -utilMin, -utilMax and -utilStep (utilizationValues)
  std::uint32_t coresMin = 0;
  std::uint32_t coresMax = 0;
  std::uint32_t coresStep = 0;
  SweepParameters sweep;       // its `cores` is set per core count
  std::uint32_t numTasks = 0;  // upper bound of the task-count draw
  TaskCountDraw taskCount = TaskCountDraw::PerGroup;
  std::uint32_t taskSetCount = 0;  // per (utilisation, M, pair), in groups of five
  std::uint32_t baseSeed = 0;
  std::optional<double> horizon;  // bound on every run's simulated time
  GeneratorKind generator = GeneratorKind::Capped;
  std::uint32_t periodGranularity = 1;  // ms
  // -analysis: the tests run on every task set that is swept, in
  // kAnalysisTests order; none when empty. Not part of what the batch is.
  std::vector<AnalysisTest> analysis;
  BatchShard shard;  // not part of what the batch is: every shard has the same rows
  // The groups `shard` runs, when already cut (batchShardRange): cutting a
  // large batch by its work takes seconds, so it is done once.
  std::optional<GroupRange> shardRange;
};

// The core counts M of a batch.
inline CountRange coreRange(const BatchSettings& s) {
  return {s.coresMin, s.coresMax, s.coresStep};
}

inline constexpr std::uint32_t kGroupSize = 5;

// The number of tasks of every task set of one (utilisation, M): a draw of
// uniformInt(2M, numTasks) on `batchEngine`, raised to 2M when below it (and
// 2M whenever numTasks < 2M).
std::uint32_t drawTaskCount(RandomEngine& batchEngine, std::uint32_t cores, std::uint32_t numTasks);

// One group of task sets, with everything its task sets are built from.
struct BatchGroup {
  std::uint64_t index = 0;  // position in the batch's order, from 0
  double utilization = 0.0;
  double periodMin = 0.0;       // ms
  double periodMax = 0.0;       // ms
  std::uint32_t taskCount = 0;  // every set's under TaskCountDraw::PerGroup, the most under PerSet
  TaskSetPlace first;  // the place of its first task set; the others follow in taskSetIndex
};

// Groups of the whole batch, whatever its shard.
std::uint64_t batchGroupCount(const BatchSettings& settings);

// The utilisations of a batch, from the maximum down (utilizationValues).
std::vector<double> batchUtilizations(const BatchSettings& settings);

// Range `shard.index` of `shard.count` contiguous ranges that cover groups
// 0 .. groupCount - 1 in order. Their sizes differ by at most one, the larger
// ones first; with more shards than groups the last shards are empty. How
// shards were cut before they were cut by work: a shard record without its
// groups holds this range.
GroupRange shardGroupRange(std::uint64_t groupCount, BatchShard shard);

// Calls `visit` for every group of `range`, in the batch's order: utilisation
// from high to low, then M upwards, then period pairs in list order, then
// groups of five. The task counts come from one engine seeded 5489, one draw
// per (utilisation, M) from the first on, made also for those before the
// range, so every range sees the counts of the whole batch.
void forEachBatchGroup(const BatchSettings& settings, GroupRange range,
                       const std::function<void(const BatchGroup&)>& visit);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_BATCH_PLAN_H_

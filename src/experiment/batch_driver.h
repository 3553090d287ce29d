#ifndef SMSWEEP_EXPERIMENT_BATCH_DRIVER_H_
#define SMSWEEP_EXPERIMENT_BATCH_DRIVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/global_edf.h"
#include "common/console.h"
#include "experiment/batch_shard.h"
#include "experiment/configuration_sweep.h"
#include "experiment/progress.h"
#include "experiment/results_file.h"
#include "experiment/seed_derivation.h"
#include "experiment/task_count_draw.h"
#include "workload/task_set_generator.h"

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

// Batches of more groups are cut by count: to cut by work each shard
// generates every task set of the batch and replays its lock-request draws
// (some 60 microseconds per set of 40 tasks over 16 H values, half a minute
// at this bound), which would outweigh a shard's own share of a larger batch
// cut into many shards.
inline constexpr std::uint64_t kMostGroupsCutByWork = 100000;

// The groups the settings' shard runs: settings.shardRange when set, the
// whole batch for one shard, else workShardRange of the batch's estimated
// work (batchSweepJobs), or shardGroupRange beyond kMostGroupsCutByWork
// groups. Either depends on the batch's options alone, so every shard of a
// batch cuts it alike.
GroupRange batchShardRange(const BatchSettings& settings);

// Calls `visit` for every group of `range`, in the batch's order: utilisation
// from high to low, then M upwards, then period pairs in list order, then
// groups of five. The task counts come from one engine seeded 5489, one draw
// per (utilisation, M) from the first on, made also for those before the
// range, so every range sees the counts of the whole batch.
void forEachBatchGroup(const BatchSettings& settings, GroupRange range,
                       const std::function<void(const BatchGroup&)>& visit);

struct BatchEnvironment {
  Console* console = nullptr;  // "Start:", skip and closing lines
  // Counts task sets when not null; with startWorkProgress, the jobs of the
  // runs, and task sets done and skipped beside them.
  Progress* progress = nullptr;
  double estimatedJobs = 0.0;  // of rangeSweepWork, for startWorkProgress; 0 when not known
  // Where the rows go, flushed after each group; when null, every group's
  // rows are appended to `rowText` instead, kept in memory (the Python module).
  ResultsFile* results = nullptr;
  std::string* rowText = nullptr;
  // The task statistics when settings.sweep.taskStats; each group's rows are
  // written and flushed after its results rows. When null, they are appended
  // to `taskStatsText`, if that is set.
  ResultsFile* taskStats = nullptr;
  std::string* taskStatsText = nullptr;
  // The analysis rows when settings.analysis is not empty, one per task set
  // that is swept, written and flushed after the group's task statistics;
  // appended to `analysisText` when null, if that is set.
  ResultsFile* analysis = nullptr;
  std::string* analysisText = nullptr;
  unsigned threads = 1;  // size of the task arena runBatch is called in
  // Bytes of memory this process may use (memoryLimitBytes when 0); a task
  // set is skipped for memory only when one of its runs alone would not fit
  // in its usable share.
  std::uint64_t memoryLimit = 0;
  // When set and true, no new run starts; read from any thread.
  const std::atomic<bool>* stop = nullptr;
  // When set, called on runBatch's thread with task set k of every group as
  // soon as it is generated, whether it is then swept or skipped (a set the
  // generator refuses is never made, so never passed). What it throws ends
  // the batch as a failed write of the results does.
  std::function<void(const BatchGroup& group, std::uint32_t k, const TaskSet& taskSet)> generated;
};

// What runBatch left in the results file.
struct BatchOutcome {
  std::uint64_t groupsWritten = 0;  // groups whose rows are all in the file
  bool complete = true;             // false when the stop flag ended it early
  std::uint64_t memoryLimit = 0;    // the limit the task sets were checked against
  // Bytes of the largest run of a task set that was swept, and of the
  // smallest of one skipped for memory (as sweepRunBytes): the limit lies
  // between them, so another limit skips the same sets exactly when it lies
  // between them too. 0 when no set was swept or none was skipped.
  std::uint64_t largestRunBytes = 0;
  std::uint64_t smallestSkippedBytes = 0;
  std::uint64_t rows = 0;                      // rows in the file
  std::uint64_t jobs = 0;                      // jobs simulated by the runs of those rows
  std::map<std::string, std::uint64_t> skips;  // task sets skipped, by reason
};

// Runs the groups of the settings' shard (the whole batch by default), in the
// order of forEachBatchGroup. Must be called inside a task arena: every sweep
// and every run is a task of it. Every group's console lines and rows are
// those the whole batch gives it, whatever the shard.
// The next groups start while earlier ones finish, but every group keeps its
// "Start:" line, its rows are written in task-set order (each sweep's rows in
// its own order) and the file is flushed after each group. A task set whose
// hyperperiod is too long to simulate whole, with no horizon given, is
// skipped with a message, and so is one the generator cannot draw (its
// total above the task count, or UUniFast-Discard out of redraws), and one
// whose runs would not fit in memory;
// both are counted in "Skipped %u task sets". Once the stop flag is set no
// new run starts, the groups that finished are written in order up to the
// first that did not, and the closing lines are not printed. Throws
// std::runtime_error when the results file cannot be written (with its path
// and the reason), and whatever a sweep throws.
BatchOutcome runBatch(const BatchSettings& settings, const BatchEnvironment& environment);

// Throws std::runtime_error naming the figure (requireMemory) when the task
// sets a batch on `threads` threads holds in flight, or their sweeps
// (checkSweepFits), would not fit in memory; throws what utilizationValues
// throws.
void checkBatchFits(const BatchSettings& settings, unsigned threads);

// Task sets the settings' shard generates.
std::uint64_t batchTaskSets(const BatchSettings& settings);

#endif  // SMSWEEP_EXPERIMENT_BATCH_DRIVER_H_

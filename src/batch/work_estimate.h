#ifndef SMSWEEP_BATCH_WORK_ESTIMATE_H_
#define SMSWEEP_BATCH_WORK_ESTIMATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "workload/task_set.h"

namespace smsweep {

// Work is counted in jobs simulated: every job of a run's horizon is
// released, scheduled and completed (or left), so a run's time grows with its
// jobs.

// What the sweeps of some task sets simulate: their jobs, and their runs
// (both policies at every H and admitted Theta), and the jobs of the largest
// of those runs, which one thread takes alone.
struct SweepWork {
  double jobs = 0.0;
  std::uint64_t runs = 0;
  double largestRunJobs = 0.0;
  // Bytes the largest run holds (sweepRunBytes): what the memory checks
  // compare with the limit.
  double largestRunBytes = 0.0;
};

// What the sweep of `taskSet`, at `place` of the batch, simulates over
// `horizon`: the jobs of one run times the runs it makes (sweepRunCount,
// from the lock requests its place seeds).
SweepWork taskSetSweepWork(const BatchSettings& settings, const TaskSetPlace& place,
                           const TaskSet& taskSet, double horizon);

// What the sweeps of `group`'s task sets simulate: for each task set, the
// jobs of one run times the runs its sweep makes (sweepRunCount, from the
// lock requests its place in the batch seeds), so Theta values a sweep skips
// count nothing. A set that is skipped (the generator refuses it, or its
// hyperperiod is too long with no bound) counts 0; the memory limit plays no
// part, so every machine gets the same figure.
SweepWork groupSweepWork(const BatchSettings& settings, const BatchGroup& group);

// The work of the groups of `range` summed: what a batch or shard will run,
// before any memory limit skips a set.
SweepWork rangeSweepWork(const BatchSettings& settings, GroupRange range);

// The jobs of groupSweepWork of every group of the whole batch, in the
// batch's order: the work by which its shards are cut (batchShardRange).
std::vector<double> batchSweepJobs(const BatchSettings& settings);

// Seconds one thread takes per job simulated, as measured on the example
// task set (-s over H 1..8 and Theta 1..40): about 300 ns with the exact
// engine and 150 ns with the streaming one.
double secondsPerJob(Engine engine);

// Work estimated to take longer than this prints its estimate first; so
// does every run of more than 10^9 jobs, which takes minutes on either
// engine.
inline constexpr double kEstimateAboveSeconds = 60.0;

// "Estimate: about 1.35e+10 jobs in 8000 runs, about 17m on 4 threads;
// -horizon MS bounds every run" for `work` on `threads` threads when it
// takes longer than kEstimateAboveSeconds; nothing otherwise. The time is that of its jobs
// shared by the threads, or that of its largest run alone when longer (a
// run goes on one thread).
std::optional<std::string> longRunEstimate(const SweepWork& work, Engine engine, unsigned threads);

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

// Task sets the settings' shard generates.
std::uint64_t batchTaskSets(const BatchSettings& settings);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_WORK_ESTIMATE_H_

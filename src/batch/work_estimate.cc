/*
 * Predicts how much simulation a batch asks for by generating its task sets and counting the runs
 * of their sweeps, then derives a time estimate and shard boundaries from that. Figures build up
 * from set to group to range: jobs and runs are added, while those of the largest run take the
 * maximum. The jobs per group feed the cut by work. Results are not cached, so each call generates
 * the sets again unless the settings already hold a shard range.
 */
#include "batch/work_estimate.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "batch/batch_task_set.h"
#include "output/progress.h"
#include "sweep/configuration_sweep.h"
#include "sweep/experiment_context.h"
#include "sweep/seed_derivation.h"
#include "workload/hyperperiod.h"

namespace smsweep {

namespace {

// Calls `visit` with every task set of `group` that can be simulated, its
// index k in the group and the horizon of its runs.
void forEachRunnableTaskSet(
    const BatchSettings& settings, const BatchGroup& group,
    const std::function<void(const TaskSet&, std::uint32_t, double)>& visit) {
  for (std::uint32_t k = 0; k < kGroupSize; ++k) {
    TaskSet taskSet;
    try {
      taskSet = generateBatchTaskSet(settings, group, k);
    } catch (const GenerationRefused&) {
      // A refused set is left out and the rest of the group still counts; other exceptions reach
      // the caller.
      continue;
    }
    if (const std::optional<double> horizon = batchRunHorizon(settings, taskSet)) {
      visit(taskSet, k, *horizon);
    }
  }
}

}  // namespace

SweepWork taskSetSweepWork(const BatchSettings& settings, const TaskSetPlace& place,
                           const TaskSet& taskSet, double horizon) {
  SweepParameters parameters = settings.sweep;
  // The core count has to be set before the context is built, since the settings' sweep does not
  // carry the one of this place.
  parameters.cores = place.cores;
  const std::unique_ptr<ExperimentContext> context = makeExperimentContext(
      taskSet, parameters, deriveSeed(settings.baseSeed, SeedStream::LockRequests, place));
  SweepWork work;
  work.runs = sweepRunCount(*context);
  const double jobsPerRun = jobsWithin(taskSet, horizon);
  work.jobs = jobsPerRun * static_cast<double>(work.runs);
  // A sweep without runs has no largest run, so both figures stay 0 and cannot raise the maximum
  // of a group or range.
  if (work.runs > 0) {
    work.largestRunJobs = jobsPerRun;
    work.largestRunBytes = sweepRunBytes(*context, horizon);
  }
  return work;
}

SweepWork groupSweepWork(const BatchSettings& settings, const BatchGroup& group) {
  SweepWork work;
  forEachRunnableTaskSet(settings, group, [&](const TaskSet& taskSet, std::uint32_t k, double h) {
    TaskSetPlace place = group.first;
    // The same shift as in generateBatchTaskSet, so the lock requests are seeded from the place
    // that seeded the tasks.
    place.taskSetIndex += k;
    const SweepWork set = taskSetSweepWork(settings, place, taskSet, h);
    work.jobs += set.jobs;
    work.runs += set.runs;
    work.largestRunJobs = std::max(work.largestRunJobs, set.largestRunJobs);
    work.largestRunBytes = std::max(work.largestRunBytes, set.largestRunBytes);
  });
  return work;
}

SweepWork rangeSweepWork(const BatchSettings& settings, GroupRange range) {
  SweepWork total;
  forEachBatchGroup(settings, range, [&](const BatchGroup& group) {
    const SweepWork work = groupSweepWork(settings, group);
    total.jobs += work.jobs;
    total.runs += work.runs;
    total.largestRunJobs = std::max(total.largestRunJobs, work.largestRunJobs);
    total.largestRunBytes = std::max(total.largestRunBytes, work.largestRunBytes);
  });
  return total;
}

std::vector<double> batchSweepJobs(const BatchSettings& settings) {
  std::vector<double> work;
  work.reserve(batchGroupCount(settings));
  // Groups are visited in order and each adds one entry, even when its work is 0, so entry g
  // belongs to group g as workShardRange expects.
  forEachBatchGroup(
      settings, GroupRange{0, batchGroupCount(settings)},
      [&](const BatchGroup& group) { work.push_back(groupSweepWork(settings, group).jobs); });
  return work;
}

double secondsPerJob(Engine engine) { return rowOf(engine).secondsPerJob; }

std::optional<std::string> longRunEstimate(const SweepWork& work, Engine engine, unsigned threads) {
  // With 1000 jobs on 4 threads and a largest run of 400, the shares are 250 but the time is that
  // of 400 jobs. Zero threads count as one, which avoids a division by zero.
  const double seconds =
      std::max(work.jobs / std::max(1u, threads), work.largestRunJobs) * secondsPerJob(engine);
  // Written as a negation so that a NaN estimate also gives nothing.
  if (!(seconds > kEstimateAboveSeconds)) return std::nullopt;
  char text[256];
  std::snprintf(text, sizeof text,
                "Estimate: about %.3g jobs in %llu runs, about %s on %u threads; -horizon MS "
                "bounds every run",
                work.jobs, static_cast<unsigned long long>(work.runs),
                formatDuration(seconds).c_str(), std::max(1u, threads));
  return text;
}

GroupRange batchShardRange(const BatchSettings& settings) {
  if (settings.shardRange) return *settings.shardRange;
  const std::uint64_t groups = batchGroupCount(settings);
  // A single shard needs no cut, so this returns before any task set is generated.
  if (settings.shard.count <= 1) return {0, groups};
  if (groups > kMostGroupsCutByWork) return shardGroupRange(groups, settings.shard);
  return workShardRange(batchSweepJobs(settings), settings.shard);
}

std::uint64_t batchTaskSets(const BatchSettings& s) {
  const GroupRange range = batchShardRange(s);
  // Counts whole groups, including sets the generator will refuse: groups 3 up to but not
  // including 7 give 4 * 5 = 20.
  return (range.last - range.first) * kGroupSize;
}

}  // namespace smsweep

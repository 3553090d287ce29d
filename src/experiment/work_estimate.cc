/*
 * Predicts how long batch work will take by regenerating the task sets and counting their jobs,
 * without simulating them. Job counts per group are scaled by the runs of a sweep, and a job total
 * is separately turned into seconds and a message.
 */
#include "experiment/work_estimate.h"

#include <algorithm>
#include <cstdio>

#include "experiment/batch_task_set.h"
#include "experiment/progress.h"
#include "workload/hyperperiod.h"

double groupJobsPerRun(const BatchSettings& settings, const BatchGroup& group) {
  double jobs = 0.0;
  for (std::uint32_t k = 0; k < kGroupSize; ++k) {
    TaskSet taskSet;
    try {
      taskSet = generateBatchTaskSet(settings, group, k);
    } catch (const GenerationRefused&) {
      continue;
    }
    if (const std::optional<double> horizon = batchRunHorizon(settings, taskSet)) {
      jobs += jobsWithin(taskSet, *horizon);
    }
  }
  return jobs;
}

std::vector<double> batchGroupWork(const BatchSettings& settings, GroupRange range) {
  // One multiplier serves every group, as it depends on the sweep settings alone.
  const auto runs = static_cast<double>(maximumRuns(settings.sweep));
  std::vector<double> work;
  work.reserve(range.last - range.first);
  forEachBatchGroup(settings, range, [&](const BatchGroup& group) {
    work.push_back(groupJobsPerRun(settings, group) * runs);
  });
  return work;
}

double secondsPerJob(Engine engine) { return rowOf(engine).secondsPerJob; }

std::optional<std::string> longRunEstimate(double jobs, std::uint64_t runs, Engine engine,
                                           unsigned threads) {
  // At 300 ns per job, 1.35e10 jobs on 4 threads give about 1012 s, or 17 minutes. A thread count
  // of 0 counts as 1, which avoids dividing by zero.
  const double seconds = jobs * secondsPerJob(engine) / std::max(1u, threads);
  // The negated test also returns nothing for a NaN estimate.
  if (!(seconds > kEstimateAboveSeconds)) return std::nullopt;
  char text[256];
  std::snprintf(text, sizeof text,
                "Estimate: about %.3g jobs in %llu runs, about %s on %u threads; -horizon MS "
                "bounds every run",
                jobs, static_cast<unsigned long long>(runs), formatDuration(seconds).c_str(),
                std::max(1u, threads));
  return text;
}

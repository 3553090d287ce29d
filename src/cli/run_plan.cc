#include "cli/run_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "batch/batch_driver.h"
#include "batch/work_estimate.h"
#include "cli/mode_setup.h"
#include "cli/worker_threads.h"
#include "output/progress.h"
#include "output/results_file.h"
#include "ranges/value_range.h"

namespace smsweep {

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kBlock = 4096.0;  // bytes a small file takes on a common file system

// A results row of the widest values the batch's ranges give, as a bound
// on the length of every row (the blocking and the job counts taken large).
ResultRow widestRow(const BatchSettings& s) {
  ResultRow row;
  row.taskSet = static_cast<std::int32_t>(std::max(1u, s.taskSetCount) * 5);
  row.taskCount = std::max(s.numTasks, 2 * s.coresMax);
  row.utilization = batchUtilizations(s).empty() ? 1.0 : batchUtilizations(s).front();
  row.periodMin = *std::max_element(s.periodMinSet.begin(), s.periodMinSet.end());
  row.periodMax = *std::max_element(s.periodMaxSet.begin(), s.periodMaxSet.end());
  row.cores = s.coresMax;
  row.sms = s.sweep.hMax;
  row.theta = s.sweep.theta.max.value;
  row.worstBlocking = row.periodMax;
  row.deadlineMisses = 1000000;
  row.columns = s.sweep.columns;
  row.releasedJobs = 10000000;
  row.unfinishedJobs = 1000000;
  row.largestUtilization = 1.0;
  row.achievedUtilization = 1.0;
  return row;
}

// Bytes of one task-statistics line of the widest row.
double taskStatsLineBytes(const ResultRow& widest) {
  ResultRow row = widest;
  const std::vector<TaskTally> tallies = {{10000000, 1000000, 1000000, 1e4, 1e4}};
  const std::vector<Task> tasks = {Task{row.periodMax, row.periodMax, row.periodMax,
                                        LockRequest{{0.0, row.periodMax}, row.sms}}};
  row.tasks = &tallies;
  row.simulatedTasks = &tasks;
  return static_cast<double>(formatTaskStatsRows(row, true).size());
}

std::string sizeText(double bytes) {
  char text[48];
  if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / kMiB);
  }
  return text;
}

std::string workLine(const SweepWork& work, const BatchSettings& settings, unsigned threads) {
  const double perJob = secondsPerJob(settings.sweep.engine);
  const double seconds =
      std::max(work.jobs * perJob / std::max(1u, threads), work.largestRunJobs * perJob);
  char line[256];
  std::snprintf(line, sizeof line, "Plan: about %.3g jobs in %llu runs, about %s on %u threads",
                work.jobs, static_cast<unsigned long long>(work.runs),
                formatDuration(seconds).c_str(), std::max(1u, threads));
  return line;
}

std::string outputsLine(const ProgramOptions& options, const BatchSettings& settings,
                        const SweepWork& work) {
  const ResultRow widest = widestRow(settings);
  const double rows = static_cast<double>(work.runs);
  std::string line = "Outputs: results about " +
                     sizeText(rows * static_cast<double>(formatResultRow(widest).size())) + " (" +
                     std::to_string(work.runs) + " rows)";
  if (options.taskStatsPath) {
    const double lines = rows * widest.taskCount;
    char count[32];
    std::snprintf(count, sizeof count, "%.0f", lines);
    line += ", task statistics about " + sizeText(lines * taskStatsLineBytes(widest)) +
            " (at most " + count + " rows)";
  }
  if (options.taskSetDir) {
    const double sets = static_cast<double>(batchTaskSets(settings));
    // "cost,period,deadline" and a line of three six-decimal numbers a task.
    const std::size_t taskBytes = 3 * (std::to_string(widest.periodMax).size() + 1);
    const double bytes = 21.0 + static_cast<double>(widest.taskCount * taskBytes);
    const double onDisk = sets * std::max(kBlock, kBlock * std::ceil(bytes / kBlock));
    char text[160];
    std::snprintf(text, sizeof text, ", %.0f task-set files of at most %s (%s on %.0f KiB blocks)",
                  sets, sizeText(bytes).c_str(), sizeText(onDisk).c_str(), kBlock / 1024.0);
    line += text;
  }
  return line + "\n";
}

}  // namespace

std::string batchPlan(const ProgramOptions& options) {
  const BatchSettings settings = batchSettings(options);
  const std::optional<SweepWork> work = batchWorkEstimate(settings);
  if (!work) {
    return "Plan: more than " + std::to_string(kMostGroupsCutByWork) +
           " groups, not estimated before the run\n";
  }
  return workLine(*work, settings, workerThreads(options)) + "\n" +
         outputsLine(options, settings, *work);
}

}  // namespace smsweep

/*
 * Estimates the time, memory and output size of a batch or sweep before it runs, and turns the
 * figures into text or a refusal. Row sizes come from formatting one made-up row of very wide
 * values with the real formatters and multiplying its length by the row count. The two plan
 * builders fill the same structure, which the line writers and the size check then only read. A
 * batch may lack a work estimate, and its row count then falls back to a bound computed from the
 * ranges; a sweep always has one.
 */
#include "cli/run_plan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "batch/batch_driver.h"
#include "cli/worker_threads.h"
#include "memory/memory_budget.h"
#include "output/progress.h"
#include "output/results_file.h"
#include "output/trace_file.h"
#include "ranges/value_range.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace smsweep {

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kBlock = 4096.0;  // bytes a small file takes on a common file system

// A results row of the widest values the batch's ranges give, as a bound
// on the length of every row (the blocking and the job counts taken large).
ResultRow widestRow(const BatchSettings& s) {
  ResultRow row;
  row.taskSet = static_cast<std::int32_t>(std::max(1u, s.taskSetCount) * 5);
  // Takes the larger of the two possible counts: with -n absent (0) and at most 8 cores this gives
  // 16 tasks.
  row.taskCount = std::max(s.numTasks, 2 * s.coresMax);
  row.utilization = batchUtilizations(s).empty() ? 1.0 : batchUtilizations(s).front();
  // Both period sets must hold at least one value, since the result of max_element is dereferenced
  // unchecked.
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

// The same for a sweep of one task set over `horizon` ms: no request waits
// longer than the horizon, and no count passes the jobs of the horizon.
ResultRow widestSweepRow(const SweepRun& run) {
  const TaskSet& taskSet = run.context->taskSet;
  ResultRow row;
  row.taskSet = 0;
  row.taskCount = static_cast<std::uint32_t>(taskSet.tasks.size());
  // Counts each task as a utilization of 1, so 12 tasks give 12.
  row.utilization = static_cast<double>(taskSet.tasks.size());
  row.periodMin = -1.0;
  row.periodMax = -1.0;
  row.cores = run.parameters.cores;
  row.sms = run.parameters.hMax;
  row.theta = run.parameters.theta.max.value;
  row.worstBlocking = run.horizon;
  // Rounded up before the conversion to an integer, so an estimate of 12.4 jobs counts as 13 and
  // is not cut to 12.
  const double jobs = std::ceil(jobsWithin(taskSet, run.horizon));
  row.deadlineMisses = static_cast<std::uint64_t>(jobs);
  row.columns = run.parameters.columns;
  row.releasedJobs = static_cast<std::uint64_t>(jobs);
  row.unfinishedJobs = static_cast<std::uint64_t>(jobs);
  row.largestUtilization = 1.0;
  row.achievedUtilization = 1.0;
  return row;
}

// Bytes of one task-statistics line of `widest`, whose longest period and
// blocking are `longest` ms; `placed` as in taskStatsHeader.
double taskStatsLineBytes(const ResultRow& widest, double longest, bool placed) {
  ResultRow row = widest;
  const double jobs = static_cast<double>(widest.releasedJobs);
  // A single tally and a single task, so that the formatted text measures one line. The last
  // figure is the total blocking if every job waited the longest time: 100 ms over 10000000 jobs
  // gives 1e9.
  const std::vector<TaskTally> tallies = {
      {widest.releasedJobs, widest.unfinishedJobs, widest.deadlineMisses, longest, longest * jobs}};
  const std::vector<Task> tasks = {
      Task{longest, longest, longest, LockRequest{{0.0, longest}, row.sms}}};
  // The row only points at these local vectors, so it must be formatted before the function
  // returns and must not be kept.
  row.tasks = &tallies;
  row.simulatedTasks = &tasks;
  return static_cast<double>(formatTaskStatsRows(row, placed).size());
}

// Switches unit at 1 MiB: 512 bytes read "0.5 KiB" and 1572864 bytes read "1.5 MiB".
std::string sizeText(double bytes) {
  char text[48];
  if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / kMiB);
  }
  return text;
}

std::string countText(double count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

std::string workLine(const RunPlan& plan) {
  if (!plan.work) {
    return "Plan: more than " + std::to_string(kMostGroupsCutByWork) +
           " groups, not estimated before the run\n";
  }
  const SweepWork& work = *plan.work;
  // The time is the larger of an even split over the threads and the longest single run, which
  // more threads do not shorten. With 1000 jobs on 4 threads the split gives 250 jobs' time, but a
  // largest run of 400 jobs raises it to 400. A thread count of 0 is taken as 1 to avoid dividing
  // by zero.
  const double perJob = secondsPerJob(plan.engine);
  const double seconds =
      std::max(work.jobs * perJob / std::max(1u, plan.threads), work.largestRunJobs * perJob);
  char line[256];
  std::snprintf(line, sizeof line, "Plan: about %.3g jobs in %llu runs, about %s on %u threads\n",
                work.jobs, static_cast<unsigned long long>(work.runs),
                formatDuration(seconds).c_str(), std::max(1u, plan.threads));
  return line;
}

std::string memoryLine(const RunPlan& plan) {
  if (!plan.work) return {};
  return "Memory: the largest run holds about " + sizeText(plan.work->largestRunBytes) + "; " +
         describeMemoryLimit(plan.memoryLimit) + "\n";
}

std::string outputsLine(const RunPlan& plan) {
  std::string line = "Outputs: results about " + sizeText(plan.resultsBytes) + " (" +
                     (plan.work ? "" : "at most ") + countText(plan.rows) + " rows)";
  if (plan.taskStatsRows) {
    line += ", task statistics about " + sizeText(plan.taskStatsBytes) + " (at most " +
            countText(*plan.taskStatsRows) + " rows)";
  }
  if (plan.traceBytes) line += ", trace about " + sizeText(*plan.traceBytes);
  if (plan.taskSetFiles > 0) {
    char text[160];
    std::snprintf(text, sizeof text, ", %.0f task-set files of at most %s (%s on %.0f KiB blocks)",
                  plan.taskSetFiles, sizeText(plan.taskSetFileBytes).c_str(),
                  sizeText(plan.taskSetDiskBytes).c_str(), kBlock / 1024.0);
    line += text;
  }
  return line + "\n";
}

// Rows a batch writes at most: every run of every task set it generates.
double mostBatchRows(const BatchSettings& s) {
  // The guard avoids a division by zero and an unsigned wrap when the range is reversed. Otherwise
  // both ends count: 2 to 8 in steps of 3 gives 6 / 3 + 1 = 3 values. The product below is taken
  // in double, so large ranges do not overflow an integer.
  const double hValues =
      s.sweep.hStep == 0 || s.sweep.hMin > s.sweep.hMax
          ? 0.0
          : static_cast<double>((s.sweep.hMax - s.sweep.hMin) / s.sweep.hStep + 1);
  return static_cast<double>(batchTaskSets(s)) * hValues *
         static_cast<double>(sweepThetaValues(s.sweep).size()) * kSmPolicyCount;
}

void addTaskSetFiles(RunPlan& plan, const BatchSettings& settings, const ResultRow& widest) {
  plan.taskSetFiles = static_cast<double>(batchTaskSets(settings));
  // "cost,period,deadline" and a line of three six-decimal numbers a task.
  const std::size_t taskBytes = 3 * (std::to_string(widest.periodMax).size() + 1);
  // The 21 bytes are the 20 characters of the header and its line feed; 10 tasks of 33 bytes make
  // a file of 351 bytes.
  plan.taskSetFileBytes = 21.0 + static_cast<double>(widest.taskCount * taskBytes);
  // Each file is rounded up to whole blocks and takes at least one: 351 bytes occupy 4096, and
  // 5000 bytes occupy 8192.
  plan.taskSetDiskBytes =
      plan.taskSetFiles * std::max(kBlock, kBlock * std::ceil(plan.taskSetFileBytes / kBlock));
}

}  // namespace

RunPlan batchRunPlan(const ProgramOptions& options, const BatchSettings& settings,
                     const std::optional<SweepWork>& work) {
  RunPlan plan;
  plan.work = work;
  plan.rows = work ? static_cast<double>(work->runs) : mostBatchRows(settings);
  plan.threads = workerThreads(options);
  plan.engine = settings.sweep.engine;
  plan.memoryLimit = static_cast<double>(memoryLimitBytes());
  const ResultRow widest = widestRow(settings);
  plan.resultsBytes = plan.rows * static_cast<double>(formatResultRow(widest).size());
  if (options.taskStatsPath) {
    // One line for each task of each run, using the widest task count, so smaller sets make this
    // an upper bound.
    plan.taskStatsRows = plan.rows * widest.taskCount;
    plan.taskStatsBytes = *plan.taskStatsRows * taskStatsLineBytes(widest, widest.periodMax, true);
  }
  if (options.taskSetDir) addTaskSetFiles(plan, settings, widest);
  return plan;
}

RunPlan sweepRunPlan(const ProgramOptions& options, const SweepRun& run) {
  RunPlan plan;
  SweepWork work;
  work.runs = sweepRunCount(*run.context);
  // With no runs the job and memory figures of the largest run are left unset by this function,
  // and the total below is multiplied by zero.
  if (work.runs > 0) {
    work.largestRunJobs = jobsWithin(run.context->taskSet, run.horizon);
    work.largestRunBytes = sweepRunBytes(*run.context, run.horizon);
  }
  // All runs simulate the same task set over the same horizon, so the total is a plain product:
  // 500 jobs in 12 runs make 6000.
  work.jobs = work.largestRunJobs * static_cast<double>(work.runs);
  plan.work = work;
  plan.rows = static_cast<double>(work.runs);
  plan.threads = run.threads;
  plan.engine = run.parameters.engine;
  plan.memoryLimit = static_cast<double>(run.environment.memoryLimit);
  const ResultRow widest = widestSweepRow(run);
  plan.resultsBytes = plan.rows * static_cast<double>(formatResultRow(widest).size());
  if (options.taskStatsPath) {
    plan.taskStatsRows = plan.rows * widest.taskCount;
    plan.taskStatsBytes = *plan.taskStatsRows * taskStatsLineBytes(widest, run.horizon, false);
  }
  // Reads the traced Theta from the run, so prepareTrace has to come before this function when
  // -trace is given, as checkedPlan does.
  if (options.tracePath && !run.drawn.empty()) {
    plan.traceBytes = estimateTraceBytes(run.drawn, run.horizon, run.traced.theta.value);
  }
  return plan;
}

std::string describeRunPlan(const RunPlan& plan) {
  return workLine(plan) + memoryLine(plan) + outputsLine(plan);
}

std::optional<std::string> largeOutputRefusal(const RunPlan& plan, const ProgramOptions& options) {
  if (options.largeOutputs == 1) return std::nullopt;
  // Task-set files count by the disk blocks they take, not by their length. Either limit is enough
  // to refuse: 100001 files of one block take only about 391 MiB but pass the file limit. Exactly
  // 1 GiB or exactly 100000 files are still accepted.
  const double bytes = plan.resultsBytes + plan.taskStatsBytes + plan.traceBytes.value_or(0.0) +
                       plan.taskSetDiskBytes;
  if (bytes <= kLargeOutputBytes && plan.taskSetFiles <= kLargeOutputFiles) return std::nullopt;
  char text[256];
  // The limits are spelled out in this text, so it must change together with the constants. The
  // added 1 counts the results file.
  std::snprintf(text, sizeof text,
                "the outputs would take up to %.1f GiB in %.0f files, past the 1 GiB or 100000 "
                "files a run writes without -largeOutputs 1 (the plan above tells them)",
                bytes / kLargeOutputBytes, plan.taskSetFiles + 1);
  return std::string(text);
}

std::string checkedPlan(const ProgramOptions& options, Mode mode) {
  if (mode == Mode::Batch) {
    // Stands outside the try block below, so an exception from a batch's settings or estimate
    // reaches the caller, while one from preparing a sweep becomes a line of text.
    const BatchSettings settings = batchSettings(options);
    return describeRunPlan(batchRunPlan(options, settings, batchWorkEstimate(settings)));
  }
  if (mode != Mode::Simulate) return {};
  SweepRun run;
  try {
    const std::string& input = *options.inputPath;
    // The loader throws when the file cannot be opened, which the catch below turns into the
    // reason shown. The last callback drops the messages it is handed, so they do not mix with the
    // plan.
    prepareSweep(
        run, options, input,
        [&](TaskSet& taskSet) {
          if (!loadTaskSet(taskSet, input)) {
            throw std::invalid_argument("cannot open " + input + ": " + std::strerror(errno));
          }
        },
        [](const std::string&) {});
    if (options.tracePath) prepareTrace(run, options);
  } catch (const std::exception& error) {
    return std::string("Plan: not estimated: ") + error.what() + "\n";
  }
  return describeRunPlan(sweepRunPlan(options, run));
}

}  // namespace smsweep

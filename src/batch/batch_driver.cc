#include "batch/batch_driver.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "batch/batch_task_set.h"
#include "batch/work_estimate.h"
#include "memory/memory_budget.h"
#include "ranges/value_range.h"
#include "sweep/analysis_rows.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

// What one task set of a group holds and its sweep writes: touched by that
// sweep alone until the group's sweeps are waited for. A skipped set holds no
// context and no rows.
struct TaskSetSlot {
  std::unique_ptr<ExperimentContext> context;
  std::string rows;         // its formatted rows
  std::string taskRows;     // the same for the task statistics
  std::string analysisRow;  // its analysis row (-analysis)
  std::uint64_t rowCount = 0;
  std::uint64_t jobs = 0;            // the jobs its runs simulated
  std::atomic<bool> complete{true};  // false when the stop flag cut its sweep short
  // Why an H of its sweep did not fit in memory, when one did not; its rows
  // are then dropped and it counts as skipped.
  std::string tooLarge;
  // Whether it has rows of its own, swept or resumed (not skipped); kept,
  // when the batch is stopped, once its sweep is complete.
  bool hasRows = false;
};

// One group of task sets whose sweeps may still run.
struct GroupInFlight {
  std::array<TaskSetSlot, kGroupSize> taskSets;  // in task-set order
  // A group an earlier run wrote (BatchResume::groups): its sets are
  // generated and checked only, and its rows are not written again.
  bool written = false;
  BatchGroup group;
  tbb::task_group sweeps;
};

// What the steps of one runBatch call share. Used by the calling thread only;
// the sweeps touch only their own context, their rows and sweepEnvironment.
struct BatchRun {
  BatchRun(const BatchSettings& s, const BatchEnvironment& e, Console& c)
      : settings(s), environment(e), console(c) {}

  const BatchSettings& settings;
  const BatchEnvironment& environment;
  Console& console;
  RunWorkspaces workspaces;
  SweepEnvironment sweepEnvironment;
  std::deque<std::unique_ptr<GroupInFlight>> inFlight;  // oldest first
  std::uint32_t skipped = 0;
  GroupRange range;
  BatchOutcome outcome;
};

// Counts the set as skipped for `reason` (the key of the records' skip
// counts) and says so on the console, with `advice` after the reason; the
// progress takes the `estimatedJobs` the estimate counted for it off.
void reportSkipped(BatchRun& run, const BatchGroup& group, std::uint32_t taskSetIndex,
                   const std::string& reason, const std::string& advice = {},
                   double estimatedJobs = 0.0) {
  consolePrint(run.console, "Skipping task set %d (u %f, M %u, Tmin %f, Tmax %f): %s%s\n",
               static_cast<int>(taskSetIndex), group.utilization, group.first.cores,
               group.periodMin, group.periodMax, reason.c_str(), advice.c_str());
  ++run.skipped;
  ++run.outcome.skips[reason];
  if (run.environment.progress) addItemSkipped(*run.environment.progress, estimatedJobs);
}

// Groups kept in flight. A sweep runs its H values one after another, each
// ending with its slowest run, so a few sweeps cannot keep the pool busy:
// with 15 threads, one group at a time used 40% of the CPU time, two
// threads' worth of groups over 90%. A waiting group holds only its task
// sets and rows; rows still leave in group order.
std::size_t groupWindow(unsigned threads) {
  return std::max<std::size_t>(4, 2 * std::size_t{threads});
}

// What else would let a set too long to simulate whole run: the
// -periodGranularity under which it is drawn with a hyperperiod its runs
// simulate whole and fit in memory, when one in the period range does.
std::string granularityAdvice(const BatchRun& run, const BatchGroup& group,
                              const ExperimentContext& context) {
  const TaskSet& taskSet = context.taskSet;
  const auto runs = [&](const TaskSet& rounded) {
    const std::optional<double> horizon = batchRunHorizon(run.settings, rounded);
    if (!horizon) return false;
    // The rounded set with the set's own lock-request draws.
    const auto trial = makeExperimentContext(rounded, context.parameters, 0);
    trial->requestEngine.words = context.requestEngine.words;
    return !sweepMemoryShortfall(*trial, *horizon, run.sweepEnvironment);
  };
  if (const std::optional<std::uint32_t> granularity =
          granularityThatRuns(run.settings, group, taskSet, runs)) {
    const TaskSet rounded = withGranularity(taskSet, *granularity);
    const double horizon = batchRunHorizon(run.settings, rounded).value_or(0.0);
    char then[128];
    std::snprintf(then, sizeof then, " (a run then simulates %.0f ms, about %.3g jobs)", horizon,
                  jobsWithin(rounded, horizon));
    return ", or round its periods with -periodGranularity " + std::to_string(*granularity) + then;
  }
  char range[96];
  std::snprintf(range, sizeof range, "; no -periodGranularity up to Tmax %g ms shortens it enough",
                group.periodMax);
  return range;
}

// The horizon of `taskSet`'s runs when they can be simulated whole (or
// -horizon bounds them) and fit in memory; otherwise reports the set as
// skipped, with why, and returns nothing. Keeps the largest and the smallest
// skipped run's bytes for the shard record.
std::optional<double> admitTaskSet(BatchRun& run, const BatchGroup& group,
                                   std::uint32_t taskSetIndex, const ExperimentContext& context) {
  const std::optional<double> horizon = batchRunHorizon(run.settings, context.taskSet);
  if (!horizon) {
    reportSkipped(run, group, taskSetIndex, "hyperperiod too large, bound it with -horizon",
                  granularityAdvice(run, group, context));
    return std::nullopt;
  }
  const auto bytes = static_cast<std::uint64_t>(sweepRunBytes(context, *horizon));
  const std::optional<std::string> shortfall =
      sweepMemoryShortfall(context, *horizon, run.sweepEnvironment);
  if (shortfall) {
    std::uint64_t& smallest = run.outcome.smallestSkippedBytes;
    smallest = smallest == 0 ? bytes : std::min(smallest, bytes);
    TaskSetPlace place = group.first;
    place.taskSetIndex = taskSetIndex;
    reportSkipped(run, group, taskSetIndex, *shortfall + ", " + kMemoryAdvice, {},
                  taskSetSweepWork(run.settings, place, context.taskSet, *horizon).jobs);
    return std::nullopt;
  }
  run.outcome.largestRunBytes = std::max(run.outcome.largestRunBytes, bytes);
  return horizon;
}

// Generates task set k of `group` with its context in `flight` and returns
// the horizon of its runs, or reports it as skipped when it cannot be
// simulated (no context is then kept).
std::optional<double> prepareTaskSet(BatchRun& run, const BatchGroup& group, std::uint32_t k,
                                     GroupInFlight& flight) {
  const BatchSettings& settings = run.settings;
  TaskSetPlace place = group.first;
  place.taskSetIndex += k;
  TaskSet taskSet;
  try {
    taskSet = generateBatchTaskSet(settings, group, k);
  } catch (const GenerationRefused& refused) {
    reportSkipped(run, group, place.taskSetIndex, refused.what());
    return std::nullopt;
  }
  if (run.environment.generated) run.environment.generated(group, k, taskSet);
  SweepParameters parameters = settings.sweep;
  parameters.cores = place.cores;
  std::unique_ptr<ExperimentContext>& context = flight.taskSets[k].context;
  context = makeExperimentContext(taskSet, parameters,
                                  deriveSeed(settings.baseSeed, SeedStream::LockRequests, place));
  const std::optional<double> horizon = admitTaskSet(run, group, place.taskSetIndex, *context);
  if (!horizon) context.reset();
  return horizon;
}

// Whether task set k of `group`, admitted with runs over `horizon`, needs no
// sweep: its group was written by an earlier run, or its rows were kept
// (they are then put in its slot). The progress counts it done and takes
// its estimated jobs off the work left.
bool takeResumed(BatchRun& run, const BatchGroup& group, std::uint32_t k, double horizon,
                 GroupInFlight& flight) {
  const BatchResume* resume = run.environment.resume;
  if (resume == nullptr) return false;
  const auto kept = resume->sets.find({group.index, k});
  if (!flight.written && kept == resume->sets.end()) return false;
  TaskSetSlot& slot = flight.taskSets[k];
  if (!flight.written) {
    const FinishedTaskSet& set = kept->second;
    slot.rows = set.rows;
    slot.taskRows = set.taskRows;
    slot.analysisRow = set.analysisRow;
    slot.rowCount = set.rowCount;
    slot.jobs = set.jobs;
    slot.hasRows = true;
  }
  if (Progress* progress = run.environment.progress) {
    TaskSetPlace place = group.first;
    place.taskSetIndex += k;
    addItemResumed(*progress,
                   taskSetSweepWork(run.settings, place, slot.context->taskSet, horizon).jobs);
  }
  slot.context.reset();
  return true;
}

// Generates task set k of `group` and starts its sweep in `flight`, or
// reports it as skipped when it cannot be simulated.
void startTaskSet(BatchRun& run, const BatchGroup& group, std::uint32_t k, GroupInFlight& flight) {
  const std::optional<double> horizon = prepareTaskSet(run, group, k, flight);
  if (!horizon) return;
  if (takeResumed(run, group, k, *horizon, flight)) return;
  ++run.outcome.sweepsRun;
  flight.taskSets[k].hasRows = true;
  const BatchSettings& settings = run.settings;
  const std::uint32_t taskSetIndex = group.first.taskSetIndex + k;
  TaskSetSlot* slot = &flight.taskSets[k];
  Progress* progress = run.environment.progress;
  const SweepLabels labels{static_cast<std::int32_t>(taskSetIndex), group.utilization,
                           group.periodMin, group.periodMax};
  const SweepEnvironment* sweepEnvironment = &run.sweepEnvironment;
  const std::vector<AnalysisTest>* analysis = &settings.analysis;
  flight.sweeps.run([slot, labels, h = *horizon, sweepEnvironment, progress, analysis] {
    const ExperimentContext& context = *slot->context;
    if (!analysis->empty()) {
      slot->analysisRow =
          formatAnalysisRow(labels, context.taskSet, context.parameters.cores, *analysis);
    }
    try {
      const SweepSummary summary =
          runSweep(*slot->context, labels, h, *sweepEnvironment, [slot](const ResultRow& row) {
            slot->rows.append(formatResultRow(row));
            if (row.tasks) slot->taskRows.append(formatTaskStatsRows(row, true));
            ++slot->rowCount;
            slot->jobs += row.releasedJobs;
          });
      if (!summary.complete) slot->complete.store(false);
    } catch (const RunTooLarge& error) {
      // An H whose runs do not fit the limit (the check before the sweep
      // bounds every H, so this is a safeguard); reported in order with
      // its group.
      slot->rows.clear();
      slot->taskRows.clear();
      slot->analysisRow.clear();
      slot->tooLarge = error.reason;
      return;
    }
    if (progress) addItemDone(*progress);
  });
}

void startGroup(BatchRun& run, const BatchGroup& group) {
  // Unsigned, so that counts past 2^31 - 1 do not print as negative numbers.
  consolePrint(run.console, "Start: %u/%u %f %u %f %f\n",
               static_cast<unsigned>(group.first.taskSetIndex),
               static_cast<unsigned>(run.settings.taskSetCount), group.utilization,
               static_cast<unsigned>(group.first.cores), group.periodMin, group.periodMax);
  // In flight before its first sweep starts, so that an error while the
  // group is being built still waits for the sweeps already running.
  GroupInFlight& flight = *run.inFlight.emplace_back(std::make_unique<GroupInFlight>());
  flight.group = group;
  const BatchResume* resume = run.environment.resume;
  flight.written = resume != nullptr && group.index - run.range.first < resume->groups;
  for (std::uint32_t k = 0; k < kGroupSize; ++k) startTaskSet(run, group, k, flight);
}

// Writes the text `part` (rows, task statistics or analysis row) of a
// group's task sets to `file` in order and flushes it; appends it to `text`
// instead when `file` is null and `text` is not.
void deliverGroupText(const GroupInFlight& flight, std::string TaskSetSlot::*part,
                      ResultsFile* file, std::string* text) {
  if (file == nullptr) {
    if (text == nullptr) return;
    for (const TaskSetSlot& slot : flight.taskSets) text->append(slot.*part);
    return;
  }
  for (const TaskSetSlot& slot : flight.taskSets) {
    if (!(slot.*part).empty() && !writeResultText(*file, slot.*part)) {
      throw std::runtime_error(describeWriteFailure(*file));
    }
  }
  if (!flushResultsFile(*file)) throw std::runtime_error(describeWriteFailure(*file));
}

// Moves the task sets of `flight`, a group the file will not hold, whose
// sweeps are complete into the outcome's finished sets.
void keepFinishedSets(BatchRun& run, GroupInFlight& flight) {
  for (std::uint32_t k = 0; k < kGroupSize; ++k) {
    TaskSetSlot& slot = flight.taskSets[k];
    if (!slot.hasRows || !slot.complete.load() || !slot.tooLarge.empty()) continue;
    run.outcome.finished[{flight.group.index, k}] =
        FinishedTaskSet{std::move(slot.rows), std::move(slot.taskRows), std::move(slot.analysisRow),
                        slot.rowCount, slot.jobs};
  }
}

// Waits for the oldest group, writes its rows in task-set order and flushes.
// A group cut short by the stop flag is dropped whole, and so is every group
// after it, so that the file holds the first groups of the batch.
void finishOldestGroup(BatchRun& run) {
  GroupInFlight& flight = *run.inFlight.front();
  flight.sweeps.wait();
  if (flight.written) {  // counted in the outcome from the start
    run.inFlight.pop_front();
    return;
  }
  bool whole = run.outcome.complete;
  for (const TaskSetSlot& slot : flight.taskSets) whole = whole && slot.complete.load();
  if (!whole) {
    run.outcome.complete = false;
    keepFinishedSets(run, flight);
    run.inFlight.pop_front();
    return;
  }
  for (std::uint32_t k = 0; k < kGroupSize; ++k) {
    const TaskSetSlot& slot = flight.taskSets[k];
    if (slot.tooLarge.empty()) continue;
    reportSkipped(run, flight.group, flight.group.first.taskSetIndex + k,
                  slot.tooLarge + ", " + kMemoryAdvice);
  }
  for (const TaskSetSlot& slot : flight.taskSets) {
    if (slot.rows.empty()) continue;
    run.outcome.rows += slot.rowCount;
    run.outcome.jobs += slot.jobs;
  }
  const BatchEnvironment& out = run.environment;
  deliverGroupText(flight, &TaskSetSlot::rows, out.results, out.rowText);
  deliverGroupText(flight, &TaskSetSlot::taskRows, out.taskStats, out.taskStatsText);
  deliverGroupText(flight, &TaskSetSlot::analysisRow, out.analysis, out.analysisText);
  ++run.outcome.groupsWritten;
  run.inFlight.pop_front();
}

// Cancels every group still in flight and waits for its sweeps, dropping
// their errors: the first error is the one reported.
void abandonGroups(BatchRun& run) {
  for (auto& flight : run.inFlight) flight->sweeps.cancel();
  for (auto& flight : run.inFlight) {
    try {
      flight->sweeps.wait();
    } catch (...) {
    }
  }
  run.inFlight.clear();
}

}  // namespace

void checkBatchFits(const BatchSettings& s, unsigned threads) {
  batchUtilizations(s);  // throws for too many values
  // Every task set in flight may be sweeping at once, each of the largest
  // task count on the largest core count.
  const std::size_t taskSets = (groupWindow(threads) + 1) * kGroupSize;
  const std::uint64_t taskCount =
      std::max<std::uint64_t>(s.numTasks, 2 * std::uint64_t{s.coresMax});
  char what[160];
  std::snprintf(what, sizeof what, "%zu task sets in flight of up to %llu tasks", taskSets,
                static_cast<unsigned long long>(taskCount));
  requireMemory(static_cast<double>(taskSets) * (static_cast<double>(taskCount) * sizeof(Task) +
                                                 generationBytes(taskCount, s.generator)),
                what);
  SweepParameters sweep = s.sweep;
  sweep.cores = s.coresMax;
  checkSweepFits(sweep, taskCount, threads, taskSets);
}

BatchOutcome runBatch(const BatchSettings& settings, const BatchEnvironment& environment) {
  BatchRun run(settings, environment,
               environment.console ? *environment.console : standardConsole());
  run.sweepEnvironment.console = &run.console;
  run.outcome.memoryLimit =
      environment.memoryLimit != 0 ? environment.memoryLimit : memoryLimitBytes();
  prepareWorkspaces(run.workspaces, run.outcome.memoryLimit, environment.threads);
  run.sweepEnvironment.runsAtOnce = environment.threads;
  run.sweepEnvironment.workspaces = &run.workspaces;
  run.sweepEnvironment.memoryLimit = run.outcome.memoryLimit;
  run.sweepEnvironment.stop = environment.stop;
  // Counting work, every run adds its jobs.
  if (environment.progress && countsJobs(*environment.progress)) {
    run.sweepEnvironment.progress = environment.progress;
  }
  run.range = batchShardRange(settings);
  if (const BatchResume* resume = environment.resume) {
    run.outcome.groupsWritten = resume->groups;
    run.outcome.rows = resume->rows;
    run.outcome.jobs = resume->jobs;
  }
  const std::size_t window = groupWindow(environment.threads);
  try {
    forEachBatchGroup(settings, run.range, [&](const BatchGroup& group) {
      // Once stopped, the remaining groups are passed over.
      if (stopRequested(environment.stop)) {
        run.outcome.complete = false;
        return;
      }
      startGroup(run, group);
      while (run.inFlight.size() > window) finishOldestGroup(run);
    });
    while (!run.inFlight.empty()) finishOldestGroup(run);
  } catch (...) {
    abandonGroups(run);
    throw;
  }
  if (!run.outcome.complete) return run.outcome;
  if (run.skipped > 0) consolePrint(run.console, "Skipped %u task sets\n", run.skipped);
  consolePrint(run.console, "Done with simulations.\n");
  return run.outcome;
}

}  // namespace smsweep

#ifndef SMSWEEP_BATCH_BATCH_DRIVER_H_
#define SMSWEEP_BATCH_BATCH_DRIVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_plan.h"
#include "common/console.h"
#include "output/progress.h"
#include "output/results_file.h"
#include "sweep/configuration_sweep.h"
#include "sweep/seed_derivation.h"

namespace smsweep {

// The rows of one task set whose sweep finished: its results rows, its task
// statistics rows and its analysis row, as runBatch writes them, the count of
// its results rows and the jobs their runs simulated.
struct FinishedTaskSet {
  std::string rows;
  std::string taskRows;
  std::string analysisRow;
  std::uint64_t rowCount = 0;
  std::uint64_t jobs = 0;
};

// A task set by its group's index in the batch and its slot k in the group.
using TaskSetKey = std::pair<std::uint64_t, std::uint32_t>;
using FinishedTaskSets = std::map<TaskSetKey, FinishedTaskSet>;

// What an interrupted run of the same batch (and shard) finished: the first
// `groups` groups of the shard's range, whose rows the caller has written
// already (they hold `rows` rows of `jobs` jobs), and the task sets of later
// groups in `sets`. Their sweeps are not run again; every set is still
// generated and checked, so that its console lines, its skips and the memory
// figures are those of a run that swept it.
struct BatchResume {
  std::uint64_t groups = 0;
  std::uint64_t rows = 0;
  std::uint64_t jobs = 0;
  FinishedTaskSets sets;
};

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
  // When set, what an earlier run finished, which this one does not run again.
  const BatchResume* resume = nullptr;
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
  // When the stop flag ended it: the task sets of groups after the first
  // `groupsWritten` whose sweeps had finished (those resumed included),
  // which the file does not hold.
  FinishedTaskSets finished;
  std::uint64_t sweepsRun = 0;  // sweeps this call ran (resumed sets not counted)
};

// Runs the groups of the settings' shard (the whole batch by default), in the
// order of forEachBatchGroup, but for what environment.resume holds. Must be called inside a task
// arena: every sweep and every run is a task of it. Every group's console lines and rows are those
// the whole batch gives it, whatever the shard. The next groups start while earlier ones finish,
// but every group keeps its "Start:" line, its rows are written in task-set order (each sweep's
// rows in its own order) and the file is flushed after each group. A task set whose hyperperiod is
// too long to simulate whole, with no horizon given, is skipped with a message, and so is one the
// generator cannot draw (its total above the task count, or UUniFast-Discard out of redraws), and
// one whose runs would not fit in memory; both are counted in "Skipped %u task sets". Once the stop
// flag is set no new run starts, the groups that finished are written in order up to the first that
// did not, and the closing lines are not printed. Throws std::runtime_error when the results file
// cannot be written (with its path and the reason), and whatever a sweep throws.
BatchOutcome runBatch(const BatchSettings& settings, const BatchEnvironment& environment);

// Throws std::runtime_error naming the figure (requireMemory) when the task
// sets a batch on `threads` threads holds in flight, or their sweeps
// (checkSweepFits), would not fit in memory; throws what utilizationValues
// throws.
void checkBatchFits(const BatchSettings& settings, unsigned threads);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_BATCH_DRIVER_H_

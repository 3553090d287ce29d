#ifndef SMSWEEP_CLI_RUN_PLAN_H_
#define SMSWEEP_CLI_RUN_PLAN_H_

// What a sweep or a batch will do and write, told before it is run: by
// -check 1, and before work whose outputs are large, which then needs
// -largeOutputs 1.

#include <cstdint>
#include <optional>
#include <string>

#include "batch/batch_plan.h"
#include "batch/work_estimate.h"
#include "cli/mode_setup.h"
#include "cli/option_table.h"
#include "cli/program_options.h"

namespace smsweep {

// Outputs past either figure need -largeOutputs 1: 1 GiB in all, or this
// many task-set files.
inline constexpr double kLargeOutputBytes = 1073741824.0;
inline constexpr double kLargeOutputFiles = 100000.0;

// Runs and rows count what the run makes (Theta values shorter than a
// section drawn are no run), before any memory limit skips a set; byte
// sizes are upper bounds from rows of the widest values the ranges allow.
struct RunPlan {
  // Its jobs and runs; empty for a batch of more than kMostGroupsCutByWork
  // groups, which is not estimated: `rows` is then an upper bound.
  std::optional<SweepWork> work;
  double rows = 0.0;  // of the results file
  unsigned threads = 1;
  Engine engine = Engine::Exact;
  double memoryLimit = 0.0;  // bytes the process may use (memoryLimitBytes)
  double resultsBytes = 0.0;
  // With -taskStats: at most this many rows, of at most these bytes.
  std::optional<double> taskStatsRows;
  double taskStatsBytes = 0.0;
  std::optional<double> traceBytes;  // with -trace
  // With -taskSetDir: the files, the largest one's bytes, and what they all
  // take on 4 KiB blocks.
  double taskSetFiles = 0.0;
  double taskSetFileBytes = 0.0;
  double taskSetDiskBytes = 0.0;
};

// The plan of the batch of `options` (checked options of -a), whose work
// is `work` (batchWorkEstimate).
RunPlan batchRunPlan(const ProgramOptions& options, const BatchSettings& settings,
                     const std::optional<SweepWork>& work);

// The plan of the prepared sweep `run` of `options` (checked options of -s).
RunPlan sweepRunPlan(const ProgramOptions& options, const SweepRun& run);

// The plan as lines, each ending in a line feed:
//   "Plan: about 1.2e+09 jobs in 4800 runs, about 6m40s on 3 threads"
//   "Memory: the largest run holds about 3.1 MiB; 12000 MiB of memory
//    available within the memory limit of 16000 MiB"
//   "Outputs: results about 0.4 MiB (4800 rows), task statistics about ...,
//    trace about ..., 500 task-set files of at most 0.3 KiB (2.0 MiB on 4 KiB
//    blocks)"
// A batch that is not estimated says so in its first line and gives no
// memory line.
std::string describeRunPlan(const RunPlan& plan);

// Why the run needs -largeOutputs 1 (its outputs pass kLargeOutputBytes or
// kLargeOutputFiles), as an error message; nothing when they do not, or
// when -largeOutputs 1 is given.
std::optional<std::string> largeOutputRefusal(const RunPlan& plan, const ProgramOptions& options);

// What -check 1 prints for `options` in `mode`: the plan of a batch or of a
// sweep (whose task set is loaded to draw its requests; a task set that
// cannot be loaded or run gives one line saying why), nothing for the other
// modes.
std::string checkedPlan(const ProgramOptions& options, Mode mode);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_RUN_PLAN_H_

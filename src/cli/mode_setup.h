#ifndef SMSWEEP_CLI_MODE_SETUP_H_
#define SMSWEEP_CLI_MODE_SETUP_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "batch/work_estimate.h"
#include "cli/program_options.h"
#include "common/console.h"
#include "output/trace_file.h"
#include "sim/sm_policy.h"
#include "sim/trace_sink.h"
#include "sweep/configuration_sweep.h"
#include "sweep/experiment_context.h"
#include "workload/task_set.h"
#include "workload/task_set_generator.h"

namespace smsweep {

// The work of the modes, built from options that passed their checks and run
// the same way whether the program or the Python module asked for it; what
// reaches files and the console is the caller's.

// The generator of -t. Throws MemoryRefusal when its tasks would not fit in
// memory.
TaskSetGenerator checkedGenerator(const ProgramOptions& options);

// The batch of -a (or its -shard, whose groups are cut here), seeded with
// -seed (resolveSeed has given the options one).
BatchSettings batchSettings(const ProgramOptions& options);

// With -place: why the batch of the options (batchSettings) holds no task
// set there, as a usage message (locateTaskSet); nothing when it holds one,
// and without -place. Throws what utilizationValues throws.
std::optional<std::string> placeRefusal(const ProgramOptions& options);

// The task set -t writes and what it was drawn for.
struct GeneratedTaskSet {
  TaskSet taskSet;
  std::uint32_t cores = 0;
  double targetUtilization = 0.0;
};

// The task set of -t with seed `seedValue` (resolveSeed): drawn from -m, -tmin,
// -tmax, -n and -u, or with -place (placeRefusal having passed), the batch's
// task set at that place, byte for byte as the batch generates it. Throws
// MemoryRefusal when its tasks would not fit in memory, and what
// generateTaskSet throws.
GeneratedTaskSet generateModeTaskSet(const ProgramOptions& options, std::uint32_t seedValue);

// The work of the batch, or its shard (rangeSweepWork): every task set is
// generated, and its lock requests drawn, for it (microseconds each), so
// nothing beyond kMostGroupsCutByWork groups, which are cut by count for the
// same reason.
std::optional<SweepWork> batchWorkEstimate(const BatchSettings& settings);

// Runs the batch in a task arena of environment.threads threads, counting
// task sets on the progress of `progressErr` (showProgressOn with the
// environment's console; none when null), which is finished however the
// batch ends. Throws what runBatch throws.
BatchOutcome executeBatch(const BatchSettings& settings, BatchEnvironment& environment,
                          std::FILE* progressErr);

// The H and Theta whose runs -trace records: -traceH and -traceTheta, else
// the one H and Theta of the sweep.
struct TracedConfiguration {
  std::uint32_t sms = 0;
  TypedDecimal theta;  // ms
};

// One sweep of -s, from its ranges to the checks before its first run.
// Non-copyable: the environment points into it.
struct SweepRun {
  SweepParameters parameters;
  std::uint32_t seed = 0;
  std::unique_ptr<ExperimentContext> context;
  unsigned threads = 1;
  double horizon = 0.0;      // ms every run simulates
  Console console{nullptr};  // the runs' messages; silenced unless set
  RunWorkspaces workspaces;
  SweepEnvironment environment;
  // With -trace: the configuration recorded, the tasks with the lock
  // requests drawn for its H, and its runs, indexed as kSmPolicies.
  TracedConfiguration traced;
  std::vector<Task> drawn;
  std::array<TraceSink, kSmPolicyCount> traces;

  SweepRun() = default;
  SweepRun(const SweepRun&) = delete;
  SweepRun& operator=(const SweepRun&) = delete;
};

// Sets up the sweep: its ranges, seed, context, worker threads, and the task
// set that `load` fills, named `name` in messages; then every check that can
// be made before a run: its hyperperiod can be simulated (or -horizon bounds
// it) and its runs fit in memory. A task set with periods that are not whole
// ms is reported through `warn` as one line. Throws std::invalid_argument for a task set that
// cannot be simulated, MemoryRefusal for one that would not fit, and what
// `load` throws.
void prepareSweep(SweepRun& run, const ProgramOptions& options, const std::string& name,
                  const std::function<void(TaskSet&)>& load,
                  const std::function<void(const std::string&)>& warn);

// For a sweep with -trace: draws the lock requests of the traced H and, when
// the sweep runs the traced configuration, has its runs recorded in
// run.traces and returns nothing. Otherwise returns why, as a usage message
// (one line, line feed included): the configuration lies outside the ranges,
// or its Theta is skipped at its H for the requests drawn with the seed.
std::optional<std::string> prepareTrace(SweepRun& run, const ProgramOptions& options);

// MiB a trace may take without -traceLimit.
inline constexpr std::uint32_t kDefaultTraceLimit = 1024;

// Throws std::runtime_error when the trace of the traced configuration
// (prepareTrace) is expected (estimateTraceBytes) to take more than
// -traceLimit MiB.
void refuseTraceTooLarge(const ProgramOptions& options, const SweepRun& run);

// Runs the prepared sweep in a task arena of run.threads threads, every row
// to `writeRow`, counting runs on the progress of `progressErr`
// (showProgressOn with run.console; none when null), which is finished
// however the sweep ends.
SweepSummary executeSweep(SweepRun& run, std::FILE* progressErr, const RowWriter& writeRow);

// What the sweep skipped, by reason, as its record lists it (empty when it
// skipped nothing).
std::map<std::string, std::uint64_t> sweepSkips(const SweepSummary& summary);

// Why a traced sweep recorded no trace (its runs did not all run); empty
// when every run was recorded.
std::string missingTraceReason(const SweepRun& run);

// What the trace file of a traced sweep says about its runs, and the runs in
// the order it holds them: kSmPolicies order.
TraceHeader sweepTraceHeader(const SweepRun& run);
std::vector<const TraceSink*> tracedRuns(const SweepRun& run);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_MODE_SETUP_H_

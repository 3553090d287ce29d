#ifndef SMSWEEP_SWEEP_CONFIGURATION_SWEEP_H_
#define SMSWEEP_SWEEP_CONFIGURATION_SWEEP_H_

#include <tbb/enumerable_thread_specific.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "memory/memory_budget.h"
#include "memory/memory_gate.h"
#include "output/progress.h"
#include "output/results_file.h"
#include "ranges/value_range.h"
#include "sim/simulate.h"
#include "sim/simulation.h"
#include "sim/sm_policy.h"
#include "sweep/experiment_context.h"
#include "workload/task_set.h"

namespace smsweep {

// The values a sweep writes into every row besides the outcome's.
struct SweepLabels {
  std::int32_t taskSet = 1;   // TS
  double utilization = -1.0;  // u; negative: the task set's total utilisation
  double periodMin = -1.0;    // Tmin
  double periodMax = -1.0;    // Tmax
};

// One run workspace per thread of the pool, kept from run to run so that a
// thread allocates and faults in a small run's storage once, not once per
// run, and the gate through which the runs of the pool hold memory. A
// workspace keeps at most keptBytes after a run (more is given back), so
// that what idle workspaces hold stays outside the gate's budget:
// prepareWorkspaces sets both.
struct RunWorkspaces {
  struct Workspace {
    std::unique_ptr<SimulationWorkspace> simulation;  // made by the first run of its thread
    // The run's own copy of its H's tasks and lock requests, in this
    // thread's storage. A run reads them at every release and grant, and
    // the H's shared copy lies among what the sweep thread writes while the
    // runs go (rows formatted, the next H drawn): read from there, the
    // streaming engine's runs of the README sweep on eight threads took 1.1
    // times the CPU time they take with the copy (the two builds
    // alternated, medians of twelve).
    std::vector<Task> tasks;
  };
  tbb::enumerable_thread_specific<Workspace> perThread;
  MemoryGate gate;
  std::uint64_t keptBytes = 0;
  // Bytes a streaming run may hold at most, alone or beside others: the
  // usable share of the limit. A run that would pass it has outgrown the
  // limit, whatever the threads.
  std::uint64_t aloneCeiling = 0;
};

// Sets the gate's budget and the storage a workspace keeps for runs within
// `memoryLimit` bytes, `runsAtOnce` of them at a time: the usable share of
// the limit, an eighth of it left to the workspaces kept between runs.
void prepareWorkspaces(RunWorkspaces& workspaces, std::uint64_t memoryLimit, unsigned runsAtOnce);

// Where a sweep's runs go and what they may use.
struct SweepEnvironment {
  Console* console = nullptr;    // a run's unknown-event message; null: standard output
  Progress* progress = nullptr;  // counts runs when not null
  // Runs that may go at once (the threads of the pool); fewer go when their
  // memory would not fit in the limit.
  unsigned runsAtOnce = 1;
  RunWorkspaces* workspaces = nullptr;  // null: the sweep keeps its own
  // Where the runs of each policy of the configuration (tracedSms,
  // tracedTheta) are recorded, indexed as kSmPolicies; null: not recorded. A
  // sink takes one run; the other runs of the sweep are not recorded, and
  // the rows are those of a sweep without a trace.
  std::array<TraceSink*, kSmPolicyCount> traces{};
  std::uint32_t tracedSms = 0;
  double tracedTheta = 0.0;  // ms, one of the sweep's Theta values
  // Bytes of memory this process may use (memoryLimitBytes when 0). A task
  // set is refused or skipped only when one of its runs alone would not fit
  // in its usable share, so rows never depend on the memory free at the
  // moment or on the number of threads.
  std::uint64_t memoryLimit = 0;
  // When set and true, the sweep starts no new run; read from any thread.
  const std::atomic<bool>* stop = nullptr;
  // Called on the sweep's thread once all rows of an H have gone to the row
  // writer (also for an H whose every Theta was skipped); what it throws ends
  // the sweep.
  std::function<void(std::uint32_t sms)> finishedH;
  // Called on a run's thread as the run starts, with its H, when set; the
  // run waits for it. For observers of which runs overlap.
  std::function<void(std::uint32_t sms)> runStarting;
  // When set, asked on the sweep's thread for each H, once its lock requests
  // are drawn: the count of its rows when an earlier run of the same sweep
  // finished it, whose runs are then not made; nothing when the H is to be
  // run. Such an H's rows are the caller's to write: writeResumedH is
  // called with it in H order, before finishedH.
  std::function<std::optional<std::uint64_t>(std::uint32_t sms)> resumedH;
  std::function<void(std::uint32_t sms)> writeResumedH;
  // When set, once the stop flag ended the sweep: each H in flight whose
  // runs had all finished, though its rows are not written (an H before it
  // did not finish), passes its rows to keptRow and then its H to keptH.
  std::function<void(const ResultRow& row)> keptRow;
  std::function<void(std::uint32_t sms)> keptH;
};

// Whether the stop flag `stop` of a sweep or batch is set (never when null);
// any thread may ask.
bool stopRequested(const std::atomic<bool>* stop);

// What runSweep throws when the runs of an H would not fit in memory;
// `reason` is the shortfall, without the task set that what() names.
struct RunTooLarge : MemoryRefusal {
  RunTooLarge(const std::string& message, std::string shortfall)
      : MemoryRefusal(message), reason(std::move(shortfall)) {}
  std::string reason;
};

// The advice that follows a refusal for memory.
inline constexpr const char* kMemoryAdvice = "bound the simulated time with -horizon";

// Why the context's sweep over `horizon` cannot be run in memory: a run of
// its shortest Theta in which every task that draws a lock request at some
// H holds one (the draws replayed, the context left as it is) would not fit
// alone in the usable share of the memory limit (each H is checked again as
// it is swept, with the requests it drew). Empty when it fits or there is
// nothing to run. The text tells the job count, the memory needed, the
// memory usable and the limit.
std::optional<std::string> sweepMemoryShortfall(const ExperimentContext& context, double horizon,
                                                const SweepEnvironment& environment);

// Bytes of the largest run of the context's sweep over `horizon`, the one
// sweepMemoryShortfall checks; 0 when there is nothing to run.
double sweepRunBytes(const ExperimentContext& context, double horizon);

using RowWriter = std::function<void(const ResultRow&)>;

// What a sweep did: rows written, and (H, Theta) configurations it skipped
// because Theta was shorter than the longest critical section drawn for H.
struct SweepSummary {
  std::uint64_t rows = 0;
  std::uint64_t skippedConfigurations = 0;
  // False when the environment's stop flag ended the sweep early: the rows
  // written are those of the H values that finished, and no H is written in
  // part.
  bool complete = true;
};

// Sweeps the context over H x Theta: for each H draws every task's lock
// request decision and request from the context's requestEngine (in task order),
// then runs every SM policy for every Theta not shorter than the longest
// critical section drawn, as tasks of the calling thread's task arena, waits
// for all of them and writes that H's rows through `writeRow` in start order:
// Theta ascending, then the policies in kSmPolicies order (SMLP 1 before
// SMLP 0). Once the environment's stop flag is
// set, no run starts; the runs of the current H that have started finish,
// and its rows are written only when every run of it had started. Throws
// std::runtime_error when a run would not fit in memory, and whatever a run
// or finishedH throws; a run that would not fit in memory is a RunTooLarge.
SweepSummary runSweep(ExperimentContext& context, const SweepLabels& labels, double horizon,
                      const SweepEnvironment& environment, const RowWriter& writeRow);

// The context's tasks with the lock requests its sweep draws for `sms` SMs:
// the draws of every H of the sweep up to `sms` (and no further than its
// last H) replayed on a copy of the context's requestEngine, so that the context
// is left as it is.
std::vector<Task> tasksDrawnFor(const ExperimentContext& context, std::uint32_t sms);

// Runs the sweep of `context` makes: per H, the SM policies times the Theta
// values not shorter than the longest section drawn for it. The draws are
// replayed on a copy of the context's requestEngine, so that the context is
// left as it is; a stop flag or memory limit plays no part.
std::uint64_t sweepRunCount(const ExperimentContext& context);

// The longest critical section (over every SM count) of `tasks`, 0 when none
// has a lock request. A sweep skips the Theta values shorter than this.
double longestSection(const std::vector<Task>& tasks);

// The largest utilisation (cost / period) of a task; 0 for no task.
double largestUtilization(const TaskSet& taskSet);

// The task set's total utilisation (the sum of cost / period, in task
// order) as the rows' usum: divided by `cores` when the labels carry a
// target utilisation, which is normalised by M; as it is when u is the total
// utilisation itself (negative labels.utilization).
double achievedUtilization(const TaskSet& taskSet, const SweepLabels& labels, std::uint32_t cores);

// Runs a sweep makes at most: one per H, Theta and SM policy.
std::uint64_t maximumRuns(const SweepParameters& parameters);

// The Theta values of a sweep (thetaRangeValues), each with the decimal its
// slice boundaries are formed from.
std::vector<RangeValue> sweepThetaValues(const SweepParameters& parameters);

// The H values of a sweep whose runs may be in flight at once: the runs of
// the next H start while those of one H finish. Each holds its own copy of
// the task set with its lock requests.
inline constexpr std::size_t kHsInFlight = 4;

// Throws std::runtime_error naming the figure (requireMemory) when a sweep of
// `parameters` on `taskCount` tasks would not fit in memory: the runs of one
// H, every task's lock request for up to hMax SMs, or the per-core
// and per-task storage of `runsAtOnce` runs. `sweepsAtOnce` sweeps may hold
// their lists and requests at the same time. Throws what thetaValues throws.
void checkSweepFits(const SweepParameters& parameters, std::size_t taskCount, unsigned runsAtOnce,
                    std::size_t sweepsAtOnce);

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_CONFIGURATION_SWEEP_H_

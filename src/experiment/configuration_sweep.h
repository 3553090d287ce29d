#ifndef SMSWEEP_EXPERIMENT_CONFIGURATION_SWEEP_H_
#define SMSWEEP_EXPERIMENT_CONFIGURATION_SWEEP_H_

#include <tbb/enumerable_thread_specific.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "experiment/experiment_context.h"
#include "experiment/progress.h"
#include "experiment/results_file.h"
#include "sim/simulation.h"
#include "workload/task_set.h"

// The values a sweep writes into every row besides the outcome's.
struct SweepLabels {
  std::int32_t taskSet = 1;   // TS
  double utilization = -1.0;  // u; negative: the task set's total utilisation
  double periodMin = -1.0;    // Tmin
  double periodMax = -1.0;    // Tmax
};

// One run workspace per thread of the pool, kept from run to run so that a
// thread allocates and faults in a run's storage once, not once per run.
// heldBytes counts the storage all of them hold, which later runs reuse, so
// that the memory check before a run does not count it as used.
struct RunWorkspaces {
  struct Workspace {
    Simulation simulation;
    std::uint64_t heldBytes = 0;
  };
  tbb::enumerable_thread_specific<Workspace> perThread;
  std::atomic<std::uint64_t> heldBytes{0};
};

// Where a sweep's runs go and what they may use.
struct SweepEnvironment {
  Console* console = nullptr;    // the event loop's unknown-event message
  Progress* progress = nullptr;  // counts runs when not null
  // Runs that may hold memory at once; each run must fit in the available
  // memory divided by this (or by the runs of one H, if fewer, when
  // poolShared is false).
  unsigned runsAtOnce = 1;
  bool poolShared = false;
  RunWorkspaces* workspaces = nullptr;  // null: the sweep keeps its own
  // Where the runs of each policy are recorded, indexed by the SMLP flag
  // ([1] SmlpPolicy, [0] WholePoolPolicy); null: not recorded. A sink takes
  // one run, so a traced sweep has one H and one Theta.
  std::array<TraceSink*, 2> traces{};
  // Bytes of memory the runs may take, asked before each check; empty: what
  // the system has available (availableMemoryBytes). Called from any thread.
  std::function<std::uint64_t()> memoryBytes;
  // When set and true, the sweep starts no new run; read from any thread.
  const std::atomic<bool>* stop = nullptr;
  // Called on the sweep's thread once all rows of an H have gone to the row
  // writer (also for an H whose every Theta was skipped); what it throws ends
  // the sweep.
  std::function<void(std::uint32_t sms)> finishedH;
};

// What runSweep throws when the runs of an H would not fit in memory;
// `reason` is the shortfall, without the task set that what() names.
struct RunTooLarge : std::runtime_error {
  RunTooLarge(const std::string& message, std::string shortfall)
      : std::runtime_error(message), reason(std::move(shortfall)) {}
  std::string reason;
};

// The advice that follows a refusal for memory.
inline constexpr const char* kMemoryAdvice =
    "bound the simulated time with -horizon or lower -threads";

// Why the sweep of `taskSet` over `horizon` cannot be run in memory, checked
// before it starts at its shortest Theta as if every task had drawn a lock
// request (the requests are drawn later, per H, and each H is checked again
// then with the requests it drew); empty when it fits or there is nothing to
// run. The text tells the job count, the memory needed and the memory
// available.
std::optional<std::string> sweepMemoryShortfall(const TaskSet& taskSet,
                                                const SweepParameters& parameters, double horizon,
                                                const SweepEnvironment& environment);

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
// request decision and request from the context's engine (in task order),
// then runs both SM policies for every Theta not shorter than the longest
// critical section drawn, as tasks of the calling thread's task arena, waits
// for all of them and writes that H's rows through `writeRow` in start order:
// Theta ascending, SMLP 1 before SMLP 0. Once the environment's stop flag is
// set, no run starts; the runs of the current H that have started finish,
// and its rows are written only when every run of it had started. Throws
// std::runtime_error when a run would not fit in memory, and whatever a run
// or finishedH throws; a run that would not fit in memory is a RunTooLarge.
SweepSummary runSweep(ExperimentContext& context, const SweepLabels& labels, double horizon,
                      const SweepEnvironment& environment, const RowWriter& writeRow);

// The largest utilisation (cost / period) of a task; 0 for no task.
double largestUtilization(const TaskSet& taskSet);

// The task set's total utilisation (the sum of cost / period, in task
// order) as the rows' usum: divided by `cores` when the labels carry a
// target utilisation, which is normalised by M; as it is when u is the total
// utilisation itself (negative labels.utilization).
double achievedUtilization(const TaskSet& taskSet, const SweepLabels& labels, std::uint32_t cores);

// Runs a sweep makes at most: two per H and Theta.
std::uint64_t maximumRuns(const SweepParameters& parameters);

// The Theta values of a sweep (thetaValues of its bounds, step and their
// texts).
std::vector<double> sweepThetaValues(const SweepParameters& parameters);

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

#endif  // SMSWEEP_EXPERIMENT_CONFIGURATION_SWEEP_H_

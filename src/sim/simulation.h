#ifndef SMSWEEP_SIM_SIMULATION_H_
#define SMSWEEP_SIM_SIMULATION_H_

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sim/big_table_allocator.h"
#include "sim/engine.h"
#include "sim/job_order.h"
#include "sim/no_index.h"
#include "sim/run_outcome.h"
#include "sim/time_grid.h"
#include "workload/task.h"

namespace smsweep {

// The state of one simulation run that both engines share: a task set on M
// cores and a pool of H SMs over a horizon, for one slice length Theta and one
// SM policy. All times are ms. Jobs and their lock-request state live in
// contiguous storage and refer to each other by index, so the loops allocate
// nothing per event. How pending work is held (events, ready jobs, waiting
// requests) is each engine's own (ExactState in exact_engine.h, StreamingState
// in streaming_engine.h). A Simulation lives on one thread; it only reads the
// tasks, which several runs share.

enum class EventKind : std::int32_t {
  Release = 0,        // a job is released
  RequestDone = 1,    // a critical section ends; follows an SM grant
  JobDone = 2,        // a running job completes
  SliceBoundary = 3,  // a slice starts at 0, Theta, 2 Theta, ...; only when Theta > 0
};

struct Job {
  double remaining = 0.0;         // CPU work still to execute
  double absoluteDeadline = 0.0;  // release + the task's relative deadline
  std::int32_t core = -1;         // index into coreJobs, -1 when not on a core
  std::uint32_t request = kNone;  // index into requests, kNone without a lock request
};

// A job's own lock-request state. The durations table is its task's template,
// which no run writes, so it is referred to rather than copied.
struct JobRequest {
  const double* durations = nullptr;  // H + 1 entries; index = SMs granted
  double blocking = 0.0;              // time waited, before and after admission
  std::uint32_t grantedSms = 0;
  std::uint32_t job = kNone;
};

// A job's release (ms) and task index.
struct SlotOrigin {
  double release = 0.0;
  std::uint32_t task = 0;
};

struct TraceSink;  // trace_sink.h

// What a run asks before its storage grows past its ceiling
// (RunConfig::memoryCeiling), so that runs going at once can share one
// budget: grow(bytes) is true when the run may hold `bytes` in all, false
// when it is to stop. Called from the run's own thread.
class MemoryAllowance {
 public:
  virtual bool grow(std::uint64_t bytes) = 0;

 protected:
  ~MemoryAllowance() = default;
};

struct RunConfig {
  std::uint32_t sms = 0;    // H, at least 1
  std::uint32_t cores = 0;  // M, at least 1
  double theta = 0.0;       // slice length; 0 or less means no slicing
  // Theta's exact decimal, thetaUnits / 10^thetaScale, from which the slice
  // boundaries are formed (time_grid.h); thetaUnits 0: none, and boundaries
  // are k x theta rounded in double arithmetic.
  std::uint64_t thetaUnits = 0;
  int thetaScale = 0;
  SmPolicy policy = SmPolicy::SmlpPolicy;
  double horizon = 0.0;  // end of the simulated interval
  Engine engine = Engine::Exact;
  TraceSink* trace = nullptr;  // records the run when not null; not owned
  JobOrder jobOrder = JobOrder::Independent;
  bool taskTallies = false;  // the outcome carries a TaskTally per task
  // Bytes a run may hold (its tables, heldBytes) before it is stopped with
  // RunOutgrewMemory; 0: no ceiling. Past what it reserves at set-up (the
  // exact engine: every job and event of the horizon), its storage grows
  // only with jobs that have started and not finished (the streaming
  // engine), jobs ready for a core (the exact engine) and lock requests
  // waiting for SMs, which pile up only when they arrive faster than the
  // cores or the slices serve them.
  std::uint64_t memoryCeiling = 0;
  // Asked, when not null, before the run's storage passes memoryCeiling:
  // what it grants becomes the ceiling; not owned.
  MemoryAllowance* memoryAllowance = nullptr;
};

// A run was about to hold more than its RunConfig::memoryCeiling and its
// allowance would not give it:
// `bytes`, at H `sms` and slice length `theta`.
struct RunOutgrewMemory : std::runtime_error {
  RunOutgrewMemory(std::uint64_t held, std::uint32_t h, double slice)
      : std::runtime_error("a run outgrew its memory ceiling"), bytes(held), sms(h), theta(slice) {}
  std::uint64_t bytes;
  std::uint32_t sms;
  double theta;
};

struct Simulation {
  std::uint32_t sms = 0;
  std::uint32_t cores = 0;
  double theta = 0.0;
  TimeGrid slices;  // the slice boundaries; step 0 when theta is 0 or less
  double horizon = 0.0;
  SmPolicy policy = SmPolicy::SmlpPolicy;

  std::vector<std::uint32_t> coreJobs;  // M entries: job index, or kNone when idle
  // Per core, its job's remaining work and absolute deadline, kept here
  // rather than in the Job while the job runs so that the per-event scans
  // over the cores read two contiguous tables. A job's `remaining` is
  // written back when it leaves its core (preempted or done). An idle core's
  // coreRemaining is +infinity (and stays so as time elapses), which lets the
  // scan for the next completion run over every core without a test; job
  // costs are finite, so a busy core never holds +infinity.
  std::vector<double> coreRemaining;
  std::vector<double> coreDeadline;  // meaningful for busy cores only
  std::uint32_t availableSms = 0;    // SMs no granted request holds; 0..H
  // The exact engine holds every job of the horizon here, in creation order
  // (task by task, release order); the streaming engine holds slots reused
  // from a job's start to its completion.
  std::vector<Job, BigTableAllocator<Job>> jobs;
  // The exact engine's in creation order of their jobs; the streaming
  // engine's share their job's slot index.
  std::vector<JobRequest, BigTableAllocator<JobRequest>> requests;
  RunOutcome outcome;
  // Admitted requests, in admission order; at most M after every admission.
  std::vector<std::uint32_t> requestFifo;
  // The core a newly ready job competes for; always the lowest-core scan of
  // coreJobs (see core_dispatch.h).
  std::uint32_t lowestCore = 0;
  std::uint64_t eventsHandled = 0;  // iterations of the loop, JobDone included
  // Records the run when not null (trace_sink.h). The engines test it once
  // per run and play the model's traced or untraced instantiation
  // (core_dispatch.h), so a run without a trace has no trace code. Not owned.
  TraceSink* trace = nullptr;
  // Per task, under JobOrder::Sequential; empty otherwise.
  std::vector<TaskSequence> sequences;
  // The boundary the last arbitration found next (sm_arbitration.h); time
  // never goes back in a run, so the next arbitration starts from it.
  GridCursor boundaryCursor;

  Simulation() = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
};

// Release times: a task releases at 0, T, 2T, ... (instant j the double
// nearest to j x T, time_grid.h), each strictly before the horizon; slice
// boundaries are the instants of the run's slice grid.
// forEachGridTime over the releases of a task of `period` (positive).
template <typename Visit>
void forEachRelease(double period, double horizon, Visit visit) {
  forEachGridTime(doubleGrid(period), horizon, visit);
}

// Number of jobs that a task releases before `horizon` (0, T, 2T, ...
// strictly before it); 0 when the horizon is not positive.
std::uint64_t countReleases(const Task& task, double horizon);

// The slice boundaries of a run: the grid of Theta, by its exact decimal
// when the run has one; an empty grid (step 0) without slicing.
TimeGrid sliceGrid(const RunConfig& config);

// Jobs (or boundaries) at 0, step, 2 step, ... strictly before `horizon`,
// estimated from the quotient without counting them; at least one for a
// positive horizon, 0 otherwise. For the engines' size estimates.
double approximateCount(double horizon, double step);

// Bytes a run holds whatever its horizon: its per-core tables and the queues
// sized by the task and core counts. Nothing of a run grows with H.
double fixedRunBytes(std::size_t taskCount, std::uint32_t cores);

// Bytes of storage `simulation` holds (reserved, whether used or not); an
// engine's own state adds its own (heldBytes of ExactState, StreamingState).
std::uint64_t heldBytes(const Simulation& simulation);

// What every engine's set-up does first: checks the run, stores its
// parameters, empties the shared containers (keeping their storage), fills the
// outcome parameters, M idle cores, the policy and a whole pool of SMs.
// Throws std::invalid_argument for M or H of 0, for a task with a
// non-positive period, or for a lock request whose table has fewer than H + 1
// entries.
void resetSimulation(Simulation& simulation, const std::vector<Task>& tasks,
                     const RunConfig& config);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_SIMULATION_H_

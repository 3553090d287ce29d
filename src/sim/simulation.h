#ifndef SMSWEEP_SIM_SIMULATION_H_
#define SMSWEEP_SIM_SIMULATION_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/big_table_allocator.h"
#include "sim/binary_heap.h"
#include "sim/engine.h"
#include "sim/job_order.h"
#include "sim/no_index.h"
#include "sim/release_wheel.h"
#include "sim/run_outcome.h"
#include "sim/streaming_ready.h"
#include "sim/time_grid.h"
#include "sim/waiting_cohorts.h"
#include "sim/waiting_tree.h"
#include "workload/task.h"

// The state of one simulation run: a task set on M cores and a pool of H SMs
// over a horizon, for one slice length Theta and one SM policy. All times are
// ms. Jobs, their lock-request state and events live in contiguous storage
// reserved at set-up from the job count, and refer to each other by index, so
// the event loop allocates nothing per event. A Simulation lives on one
// thread; it only reads the tasks, which several runs share.

enum class EventKind : std::int32_t {
  Release = 0,        // a job is released; set-up creates one per job
  RequestDone = 1,    // a critical section ends; created by an SM grant
  JobDone = 2,        // a running job completes; made by the loop, never queued
  SliceBoundary = 3,  // a slice starts at 0, Theta, 2 Theta, ...; only when Theta > 0
};

// The request an event concerns is always its job's own, so it is not stored.
struct Event {
  double time = 0.0;
  std::uint32_t job = kNone;  // kNone for SliceBoundary
  EventKind kind = EventKind::Release;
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
  double blocking = 0.0;              // time waited in waitingRequests or requestFifo
  std::uint32_t grantedSms = 0;
  std::uint32_t job = kNone;
};

// A queue entry keyed by a job's absolute deadline, which never changes, and
// its rank: 0 in the exact engine, whose equal deadlines leave in the heap's
// fixed tie order; the job's place in release order in the streaming engine,
// where the earlier release, then the lower task index, goes first.
struct DeadlineEntry {
  double deadline = 0.0;
  std::uint32_t index = kNone;  // a job (readyQueue) or a request (waitingRequests)
  // In waitingRequests, the request's cohort, which holds its blocking
  // (waiting_cohorts.h); no part of the order.
  std::uint32_t cohort = 0;
  std::uint64_t rank = 0;
};

// Earliest time on top; equal times leave in the heap's fixed tie order.
struct EventLater {
  bool operator()(const Event& a, const Event& b) const { return a.time > b.time; }
};

// Earliest deadline on top, then the lowest rank; entries equal in both leave
// in the heap's fixed tie order.
struct DeadlineLater {
  bool operator()(const DeadlineEntry& a, const DeadlineEntry& b) const {
    // Bitwise operators: the heaps' choices take no branch.
    return (a.deadline > b.deadline) | ((a.deadline == b.deadline) & (a.rank > b.rank));
  }
};

// The end of a granted critical section in the streaming engine; rank is the
// job's place in release order. Keys are distinct, so the order is
// canonical: earliest time, then lowest rank.
struct TimedEntry {
  double time = 0.0;
  std::uint32_t index = kNone;  // the job
  std::uint64_t rank = 0;
};

struct TimedLater {
  bool operator()(const TimedEntry& a, const TimedEntry& b) const {
    return (a.time > b.time) | ((a.time == b.time) & (a.rank > b.rank));
  }
};

// A task's next release in the streaming engine: earliest time, then lowest
// task index, on top.
struct ReleaseEntry {
  double time = 0.0;
  std::uint32_t task = 0;
};

// Written with bitwise operators, so that the heap's choices take no branch.
struct ReleaseLater {
  bool operator()(const ReleaseEntry& a, const ReleaseEntry& b) const {
    return (a.time > b.time) | ((a.time == b.time) & (a.task > b.task));
  }
};

// A streaming job's release (ms) and task index, its place in the ready
// order after its deadline (streaming_ready.h).
struct SlotOrigin {
  double release = 0.0;
  std::uint32_t task = 0;
};

struct TraceSink;  // trace_sink.h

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
  // The exact engine's tables hold every job and event of the horizon.
  std::vector<Job, BigTableAllocator<Job>> jobs;  // creation order: task by task, release order
  std::vector<JobRequest, BigTableAllocator<JobRequest>> requests;  // creation order of their jobs
  BinaryHeap<Event, EventLater, BigTableAllocator<Event, 3>> eventQueue;
  BinaryHeap<DeadlineEntry, DeadlineLater> readyQueue;  // ready jobs holding no core
  RunOutcome outcome;
  // Admitted requests, in admission order; at most M after every admission.
  std::vector<std::uint32_t> requestFifo;
  // Issued requests not yet admitted, the one whose job has the earliest
  // absolute deadline on top; their blocking is in waitingCohorts until
  // they are admitted.
  BinaryHeap<DeadlineEntry, DeadlineLater> waitingRequests;
  WaitingCohorts waitingCohorts;
  // The core a newly ready job competes for; always the lowest-core scan of
  // coreJobs (see core_dispatch.h).
  std::uint32_t lowestCore = 0;
  std::uint64_t eventsHandled = 0;  // iterations of the loop, JobDone included
  // Records the run when not null (trace_sink.h). The engines test it once
  // per run and play the model's traced or untraced instantiation
  // (core_dispatch.h), so a run without a trace has no trace code. Not owned.
  TraceSink* trace = nullptr;
  // Per job, its release and task, for the task tallies of an exact run
  // (outcome.tasks not empty); empty otherwise. A streaming run has them in
  // slotOrigins.
  std::vector<SlotOrigin> jobOrigins;
  // Per task, under JobOrder::Sequential; empty otherwise.
  std::vector<TaskSequence> sequences;

  // The streaming engine's own state; empty in exact runs. There `jobs` are
  // slots reused from a job's start (its release, when it starts at once or
  // has a lock request) to its completion; `requests` has an entry for the
  // slots that lock requests have used (a job's request shares its slot
  // index); eventQueue, readyQueue and waitingRequests stay empty.
  Engine engine = Engine::Exact;
  std::vector<std::uint32_t> freeSlots;
  std::vector<std::uint64_t>
      slotRanks;  // per slot of a lock request, its job's place in release order
  std::vector<SlotOrigin> slotOrigins;              // per slot, its job's release and task
  StreamingReady ready;                             // ready jobs holding no core
  std::uint64_t released = 0;                       // jobs released so far
  BinaryHeap<ReleaseEntry, ReleaseLater> releases;  // each task's next release, or
  ReleaseWheel wheel;                               // the same when useWheel
  bool useWheel = false;                            // every period whole (wheelFits)
  std::vector<std::uint64_t> releaseIndices;        // per task, the index of its next release
  BinaryHeap<TimedEntry, TimedLater> sectionEnds;   // at most H granted sections
  WaitingTree waitingTree;                          // issued requests not yet admitted
  // The next slice boundary, as an index of `slices` and its time; the time
  // is negative when no boundary is left before the horizon.
  std::uint64_t nextBoundaryIndex = 0;
  double nextBoundary = -1.0;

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

// Jobs a run creates and bytes it holds for them, their lock-request state
// and its queued events, estimated from the quotients horizon / period
// without creating anything; for admission checks before a run starts.
struct RunSize {
  double jobs = 0.0;
  double bytes = 0.0;
};
// A streaming run holds O(1) per task instead, whatever the horizon (see
// estimateRunSize for jobs with a lock request in a run that falls behind).
RunSize estimateRunSize(const std::vector<Task>& tasks, double horizon, double theta,
                        Engine engine = Engine::Exact);

// Bytes a run holds whatever its horizon: its per-core tables and the queues
// sized by the task and core counts. Nothing of a run grows with H.
double fixedRunBytes(std::size_t taskCount, std::uint32_t cores);

// Bytes of storage `simulation` holds (reserved, whether used or not).
std::uint64_t heldBytes(const Simulation& simulation);

// What every engine's set-up does first: checks the run, stores its
// parameters, empties every container (keeping its storage), fills the
// outcome parameters, M idle cores, the policy and a whole pool of SMs.
// Throws std::invalid_argument for M or H of 0, for a task with a
// non-positive period, or for a lock request whose table has fewer than H + 1
// entries.
void resetSimulation(Simulation& simulation, const std::vector<Task>& tasks,
                     const RunConfig& config);

#endif  // SMSWEEP_SIM_SIMULATION_H_

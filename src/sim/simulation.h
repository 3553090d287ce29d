#ifndef SMSWEEP_SIM_SIMULATION_H_
#define SMSWEEP_SIM_SIMULATION_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "common/console.h"
#include "sim/binary_heap.h"
#include "sim/run_outcome.h"
#include "workload/task.h"

// The state of one simulation run: a task set on M cores and a pool of H SMs
// over a horizon, for one slice length Theta and one SM policy. All times are
// ms. Jobs, their lock-request state and events live in contiguous storage
// reserved at set-up from the job count, and refer to each other by index, so
// the event loop allocates nothing per event. A Simulation lives on one
// thread; it only reads the tasks, which several runs share.

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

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
  double releaseTime = -1.0;          // set when the job is released
  double blocking = 0.0;              // time waited in waitingRequests or requestFifo
  std::uint32_t grantedSms = 0;
  std::uint32_t job = kNone;
};

// A queue entry keyed by a job's absolute deadline, which never changes.
struct DeadlineEntry {
  double deadline = 0.0;
  std::uint32_t index = kNone;  // a job (readyQueue) or a request (waitingRequests)
};

// Earliest time on top; equal times leave in the heap's fixed tie order.
struct EventLater {
  bool operator()(const Event& a, const Event& b) const { return a.time > b.time; }
};

// Earliest deadline on top; equal deadlines leave in the heap's fixed tie order.
struct DeadlineLater {
  bool operator()(const DeadlineEntry& a, const DeadlineEntry& b) const {
    return a.deadline > b.deadline;
  }
};

struct TraceSink;  // trace_sink.h

// How a request's SM count is chosen (see sm_arbitration.h).
enum class SmPolicy { SmlpPolicy, WholePoolPolicy };

struct RunConfig {
  std::uint32_t sms = 0;       // H, at least 1
  std::uint32_t cores = 0;     // M, at least 1
  double theta = 0.0;          // slice length; 0 or less means no slicing
  bool smlp = true;            // true: SmlpPolicy, false: WholePoolPolicy
  double horizon = 0.0;        // end of the simulated interval
  TraceSink* trace = nullptr;  // records the run when not null; not owned
};

struct Simulation {
  std::uint32_t sms = 0;
  std::uint32_t cores = 0;
  double theta = 0.0;
  const std::vector<Task>* tasks = nullptr;  // not owned
  bool smlp = true;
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
  std::vector<Job> jobs;             // creation order: task by task, release order
  std::vector<JobRequest> requests;  // creation order of their jobs
  BinaryHeap<Event, EventLater> eventQueue;
  BinaryHeap<DeadlineEntry, DeadlineLater> readyQueue;  // ready jobs holding no core
  RunOutcome outcome;
  // Admitted requests, in admission order; at most M after every admission.
  std::vector<std::uint32_t> requestFifo;
  // Issued requests not yet admitted, the one whose job has the earliest
  // absolute deadline on top.
  BinaryHeap<DeadlineEntry, DeadlineLater> waitingRequests;
  // The core a newly ready job competes for; always the lowest-core scan of
  // coreJobs (see core_dispatch.h).
  std::uint32_t lowestCore = 0;
  Console* console = nullptr;       // for the unknown-event message; not owned
  std::uint64_t eventsHandled = 0;  // iterations of the loop, JobDone included
  // Records the run when not null (trace_sink.h); every hook sits behind one
  // test of this pointer, so a run without a trace pays one predictable
  // branch per hook. Not owned.
  TraceSink* trace = nullptr;

  Simulation() = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
};

// Number of jobs that a task releases before `horizon`: at 0 and then at
// release times accumulated by repeated addition of its period, each strictly
// before the horizon. 0 when the horizon is not positive.
std::uint64_t countReleases(const Task& task, double horizon);

// Jobs a run creates and bytes it holds for them, their lock-request state
// and its queued events, estimated from the quotients horizon / period
// without creating anything; for admission checks before a run starts.
struct RunSize {
  double jobs = 0.0;
  double bytes = 0.0;
};
RunSize estimateRunSize(const std::vector<Task>& tasks, double horizon, double theta);

// Bytes of storage `simulation` holds (reserved, whether used or not).
std::uint64_t heldBytes(const Simulation& simulation);

// Fills `simulation` (fresh, or used by an earlier run, whose storage is then
// reused): outcome parameters, M idle cores, the policy,
// every job of the horizon with its Release event (task by task, each task's
// jobs in release order), then the slice boundaries in time order.
// Throws std::invalid_argument for M or H of 0, for a task with a non-positive
// period, or for a lock request whose table has fewer than H + 1 entries.
void setUpSimulation(Simulation& simulation, const std::vector<Task>& tasks,
                     const RunConfig& config, Console& console);

#endif  // SMSWEEP_SIM_SIMULATION_H_

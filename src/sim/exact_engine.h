#ifndef SMSWEEP_SIM_EXACT_ENGINE_H_
#define SMSWEEP_SIM_EXACT_ENGINE_H_

#include <bit>
#include <cstdint>
#include <vector>

#include "sim/big_table_allocator.h"
#include "sim/binary_heap.h"
#include "sim/engine.h"
#include "sim/event_model.h"
#include "sim/simulation.h"
#include "sim/waiting_cohorts.h"
#include "workload/task.h"

namespace smsweep {

// The exact engine: every job of the horizon and its Release event, and every
// slice boundary, are created at set-up (setUpExact) and leave one event
// heap, whose fixed procedures order equal times; stored results rely on
// that order. This file owns how its time advances and how it holds pending
// work; what each event does is the shared model (event_model.h).

// The request an event concerns is always its job's own, so it is not stored.
struct Event {
  double time = 0.0;
  std::uint32_t job = kNone;  // kNone for SliceBoundary
  EventKind kind = EventKind::Release;
};

// Earliest time on top; equal times leave in the heap's fixed tie order.
// Event times are never negative (nor NaN), and non-negative doubles order
// as their bit patterns do, so the heap compares those: an integer
// comparison is a shorter step of a pop's chain of dependent loads than a
// floating-point one.
struct EventLater {
  bool operator()(const Event& a, const Event& b) const {
    return std::bit_cast<std::uint64_t>(a.time) > std::bit_cast<std::uint64_t>(b.time);
  }
};

// A queue entry keyed by a job's absolute deadline, which never changes.
struct DeadlineEntry {
  double deadline = 0.0;
  std::uint32_t index = kNone;  // a job (readyQueue) or a request (waitingRequests)
  // In waitingRequests, the request's cohort, which holds its blocking
  // (waiting_cohorts.h); no part of the order.
  std::uint32_t cohort = 0;
};

// Earliest deadline on top; equal deadlines leave in the heap's fixed tie
// order.
struct DeadlineLater {
  bool operator()(const DeadlineEntry& a, const DeadlineEntry& b) const {
    return a.deadline > b.deadline;
  }
};

// An exact run: the shared state and the engine's own; storage is kept
// from run to run. The engine's functions take `model` and the record side
// by side.
struct ExactState {
  Simulation model;
  // Pending events: every Release and SliceBoundary of the horizon from
  // set-up on, and the RequestDone of each granted section.
  BinaryHeap<Event, EventLater, BigTableAllocator<Event, 3>, HeapDescent::TwoLevels> eventQueue;
  BinaryHeap<DeadlineEntry, DeadlineLater> readyQueue;  // ready jobs holding no core
  // Issued requests not yet admitted, the one whose job has the earliest
  // absolute deadline on top; their blocking is in waitingCohorts until
  // they are admitted.
  BinaryHeap<DeadlineEntry, DeadlineLater> waitingRequests;
  WaitingCohorts waitingCohorts;
  // Per job, its release and task, for the task tallies and the job order
  // (outcome.tasks not empty or JobOrder::Sequential); empty otherwise.
  std::vector<SlotOrigin> jobOrigins;
  std::uint64_t memoryCeiling = 0;             // RunConfig::memoryCeiling, raised by its allowance
  MemoryAllowance* memoryAllowance = nullptr;  // RunConfig::memoryAllowance

  ExactState() = default;
  ExactState(const ExactState&) = delete;
  ExactState& operator=(const ExactState&) = delete;
};

// Measures the run's storage before a queue that grows with its backlog
// takes more: the ready queue or the waiting requests (with their cohorts,
// counted as growing alike) about to double. Stops the run with
// RunOutgrewMemory past its ceiling and allowance.
void checkExactGrowth(ExactState& exact, bool waiting);

// The operations the shared model calls (event_model.h).
inline void queueReady(ExactState& e, Simulation& s, std::uint32_t job) {
  if (e.readyQueue.items.size() == e.readyQueue.items.capacity()) [[unlikely]] {
    checkExactGrowth(e, false);
  }
  e.readyQueue.push({s.jobs[job].absoluteDeadline, job});
}
inline std::uint32_t takeReady(ExactState& e, Simulation&) {
  if (e.readyQueue.empty()) return kNone;
  const std::uint32_t job = e.readyQueue.top().index;
  e.readyQueue.pop();
  return job;
}
inline void queueWaiting(ExactState& e, Simulation& s, std::uint32_t job) {
  if (e.waitingRequests.items.size() == e.waitingRequests.items.capacity()) [[unlikely]] {
    checkExactGrowth(e, true);
  }
  const double deadline = s.jobs[job].absoluteDeadline;
  e.waitingRequests.push({deadline, s.jobs[job].request, join(e.waitingCohorts, deadline)});
}
inline bool noneWaiting(const ExactState& e) { return e.waitingRequests.empty(); }
// The cohorts hold a waiting request's blocking; the request takes it as it
// is admitted.
inline std::uint32_t admitWaiting(ExactState& e, Simulation& s) {
  const DeadlineEntry& top = e.waitingRequests.top();
  const std::uint32_t request = top.index;
  s.requests[request].blocking = leave(e.waitingCohorts, top.cohort);
  e.waitingRequests.pop();
  return request;
}
inline void accrueWaiting(ExactState& e, Simulation&, bool all, double deadline, double elapsed) {
  if (all) {
    accrueAll(e.waitingCohorts, elapsed);
  } else {
    accrueAfter(e.waitingCohorts, deadline, elapsed);
  }
}
template <typename Visit>
void forEachWaiting(ExactState& e, Simulation& s, Visit visit) {
  for (const DeadlineEntry& entry : e.waitingRequests.items) {
    const std::uint32_t job = s.requests[entry.index].job;
    visit(entry.deadline, blockingOf(e.waitingCohorts, entry.cohort, entry.deadline),
          [&e, job] { return e.jobOrigins[job].task; });
  }
}
inline void queueSectionEnd(ExactState& e, Simulation&, double finish, std::uint32_t job) {
  e.eventQueue.push({finish, job, EventKind::RequestDone});
}
template <typename Visit>
void forEachHeldJob(const ExactState& e, Visit visit) {
  for (const DeadlineEntry& entry : e.readyQueue.items) visit(entry.index);
  for (const Event& event : e.eventQueue.items) {
    if (event.kind == EventKind::RequestDone) visit(event.job);
  }
}
inline const SlotOrigin& originOf(const ExactState& e, std::uint32_t job) {
  return e.jobOrigins[job];
}
static_assert(EngineState<ExactState>);

// Plays a set-up run over its window [0, horizon]. Each iteration takes
// the earlier of the queued top event and the next completion of a running
// job (smallest remaining work, lowest core among equals); a queued event at
// the same instant as a completion goes first. Waiting requests accrue
// blocking while their job's deadline is later than that of the job on
// lowestCore (or that core is idle); busy cores progress; then the event is
// handled. Every event up to and including the horizon is handled, none
// after it. Once the queue is empty, running and ready jobs go on completing
// up to the horizon; no SMs are granted then. At the horizon, the jobs not
// completed are counted (a miss when their deadline is not after the
// horizon) and the requests still waiting take part in the worst blocking.
void runEventLoop(ExactState& exact);

// Fills `exact` (fresh, or used by an earlier run, whose storage is then
// reused) for a run: resetSimulation, then every job of the horizon with its
// Release event (task by task, each task's jobs in release order), then the
// slice boundaries in time order. Throws as resetSimulation does.
void setUpExact(ExactState& exact, const std::vector<Task>& tasks, const RunConfig& config);

// Bytes of storage `exact` holds, its model's included (reserved, whether
// used or not).
std::uint64_t heldBytes(const ExactState& exact);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_EXACT_ENGINE_H_

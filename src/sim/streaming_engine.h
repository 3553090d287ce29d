#ifndef SMSWEEP_SIM_STREAMING_ENGINE_H_
#define SMSWEEP_SIM_STREAMING_ENGINE_H_

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

#include "sim/binary_heap.h"
#include "sim/event_model.h"
#include "sim/release_wheel.h"
#include "sim/simulation.h"
#include "sim/streaming_ready.h"
#include "sim/waiting_tree.h"
#include "workload/task.h"

namespace smsweep {

// The streaming engine: the same model of dispatch, SM arbitration and
// outcome as the exact engine, with pending work held only as far as it is
// known. Each task holds its next release, the next slice boundary is
// computed, granted sections wait in a queue of at most H entries, and a job
// holds a reused slot from its start (on a core, or its request admitted)
// until it completes. Jobs released and not started are a range per task;
// a waiting request is a node of 40 bytes (waiting_tree.h). A run's storage is
// O(n + M + H + started jobs + waiting requests), whatever the horizon. Releases and
// slice boundaries lie where the exact engine puts them: instant k of the
// task's or the run's grid (time_grid.h), never a sum of steps.
//
// Time advances from event to event over the window [0, horizon]: every
// event at a time up to and including the horizon is handled, none after it.
// The next event is the earliest of: the next completion (a running job's
// remaining work, the lowest core among equals), the first section end, the
// first release, the next slice boundary. At equal times they go in that
// order, because each one prepares the next:
//  1. completions: a job whose work is done leaves its core before anything
//     released at that instant competes for it, so no finished job is
//     preempted;
//  2. section ends: the SMs they return are free for the requests that
//     arbitration examines at that instant;
//  3. releases, in task order: the requests issued at an instant are all
//     waiting before
//  4. the slice boundary arbitrates the SMs of the new slice.
// A completion counts as at the same time as a queued event when the job's
// remaining work is not more than the time to that event; it is then taken
// at that event's time even when now + remaining rounds one ulp past it. Equal section ends
// go in release order of their jobs; equal releases in task order; ready jobs
// and waiting requests of equal deadline by the earlier release, then the
// lower task index. None of these depends on a container's internals.
//
// Once no release, section or boundary is left, running and ready jobs go on
// completing up to the horizon. At the horizon the jobs not completed are
// counted (a miss when their deadline is not after the horizon) and the
// requests still waiting take part in the worst blocking.

// The end of a granted critical section; rank is the job's place in release
// order. Keys are distinct, so the order is canonical: earliest time, then
// lowest rank.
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

// A task's next release: earliest time, then lowest task index, on top.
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

// A streaming run: the shared state and the engine's own. The model's
// `jobs` are slots reused from a job's start (its release, when it starts at
// once; the admission of its request, or its release in a traced run, when it
// has one) to its completion, and its `requests` has an
// entry for the slots that lock requests have used (a job's request shares
// its slot index). The engine's functions take `model` and the record side
// by side; held in one record, the two are one base address in the loop.
struct StreamingState {
  Simulation model;
  std::vector<std::uint32_t> freeSlots;
  std::vector<std::uint64_t>
      slotRanks;  // per slot of a lock request, its job's place in release order
  std::vector<SlotOrigin> slotOrigins;  // per slot, its job's release and task
  // Under JobOrder::Sequential (empty otherwise), per task: the instant its
  // job in flight became eligible, which stands for the job's release in
  // the ready order, as it does in the order of waiting requests (a task
  // has one job in flight at a time).
  std::vector<double> eligibleAt;
  StreamingReady ready;                             // ready jobs holding no core
  std::uint64_t released = 0;                       // jobs released so far
  BinaryHeap<ReleaseEntry, ReleaseLater> releases;  // each task's next release, or
  ReleaseWheel wheel;                               // the same when useWheel
  bool useWheel = false;                            // every period whole (wheelFits)
  std::vector<std::uint64_t> releaseIndices;        // per task, the index of its next release
  BinaryHeap<TimedEntry, TimedLater> sectionEnds;   // at most H granted sections
  // Issued requests not yet admitted. Their jobs take a slot when admitted;
  // in a traced run they hold one from their release, queued by task here
  // (a task's requests are admitted in release order).
  WaitingTree waitingTree;
  std::vector<std::deque<std::uint32_t>> tracedSlots;
  std::vector<const double*> requestDurations;  // per task, its request's durations, or null
  // The next slice boundary, as an index of the run's slices and its time;
  // the time is negative when no boundary is left before the horizon.
  std::uint64_t nextBoundaryIndex = 0;
  double nextBoundary = -1.0;
  std::uint64_t memoryCeiling = 0;             // RunConfig::memoryCeiling, raised by its allowance
  MemoryAllowance* memoryAllowance = nullptr;  // RunConfig::memoryAllowance

  StreamingState() = default;
  StreamingState(const StreamingState&) = delete;
  StreamingState& operator=(const StreamingState&) = delete;
};

// Fills `streaming` for a run (fresh, or used by an
// earlier run, whose storage is then reused): outcome parameters, M idle
// cores, the policy, every task's first release at 0 and the first slice
// boundary. Throws std::invalid_argument as resetSimulation does.
void setUpStreaming(StreamingState& streaming, const std::vector<Task>& tasks,
                    const RunConfig& config);

// Whether a request waits for SMs (in requestFifo or the waiting tree). A
// slice boundary only arbitrates SMs, which changes nothing while no request
// waits, so boundaries are played only while one does.
bool requestsWait(const StreamingState& streaming);

// The event a streaming run handles next when the last one was at `now`:
// its kind, time (+infinity when nothing is left) and, for a completion, the
// core. Only reads the run.
struct StreamingStep {
  EventKind kind = EventKind::JobDone;
  double time = 0.0;
  std::uint32_t core = 0;
};
StreamingStep nextStreamingEvent(const StreamingState& streaming, double now);

// The operations the shared model calls (event_model.h).
// The ready store: a job that leaves its core, or whose section ends, has
// started and keeps its slot; the head of an unstarted range takes a slot as
// it starts, with its task's cost. takeReady gives kNone when no job is
// ready.
void queueReady(StreamingState& streaming, Simulation& simulation, std::uint32_t job);
std::uint32_t takeReady(StreamingState& streaming, Simulation& simulation);
// The waiting requests, in the tree, which holds the blocking they accrue.
// queueWaiting is for a job that holds a slot (a traced run); the untraced
// loop queues its requests without one. An admitted request takes a slot,
// with its job as createJob would have made it, unless its job holds one.
void queueWaiting(StreamingState& streaming, Simulation& simulation, std::uint32_t job);
inline bool noneWaiting(const StreamingState& e) { return empty(e.waitingTree); }
std::uint32_t admitWaiting(StreamingState& streaming, Simulation& simulation);
// One split of the tree instead of a walk over every waiting request.
inline void accrueWaiting(StreamingState& e, Simulation&, bool all, double deadline,
                          double elapsed) {
  if (all) {
    accrueAll(e.waitingTree, elapsed);
  } else {
    accrueAfter(e.waitingTree, deadline, elapsed);
  }
}
template <typename Visit>
void forEachWaiting(StreamingState& e, Simulation&, Visit visit) {
  forEachEntry(e.waitingTree, [&visit](const WaitingEntry& entry) {
    visit(entry.deadline, entry.blocking, [&entry] { return entry.task; });
  });
}
// Inlined by force: both instantiations of arbitrateSms call it.
[[gnu::always_inline]] inline void queueSectionEnd(StreamingState& e, Simulation&, double finish,
                                                   std::uint32_t job) {
  e.sectionEnds.push({finish, job, e.slotRanks[job]});
}
// The jobs in a section; the ready jobs are counted by the engine itself,
// by ranges.
template <typename Visit>
void forEachHeldJob(const StreamingState& e, Visit visit) {
  for (const TimedEntry& entry : e.sectionEnds.items) visit(entry.index);
}
inline const SlotOrigin& originOf(const StreamingState& e, std::uint32_t job) {
  return e.slotOrigins[job];
}
static_assert(EngineState<StreamingState>);

// Plays a run set up by setUpStreaming.
void runStreaming(StreamingState& streaming, const std::vector<Task>& tasks);

// Bytes of storage `streaming` holds, its model's included (reserved,
// whether used or not).
std::uint64_t heldBytes(const StreamingState& streaming);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_STREAMING_ENGINE_H_

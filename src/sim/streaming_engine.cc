#include "sim/streaming_engine.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "sim/event_model.h"
#include "sim/first_extreme.h"
#include "sim/trace_sink.h"
#include "workload/hyperperiod.h"

namespace smsweep {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// Makes boundary k the next one, or none when it is not before the horizon.
void setNextBoundary(const Simulation& s, StreamingState& e, std::uint64_t k) {
  e.nextBoundaryIndex = k;
  const double t = gridTime(s.slices, k);
  e.nextBoundary = s.horizon > t ? t : -1.0;
}

// The run's storage is measured before any table that grows with its
// backlog takes new storage: each vector before it doubles (holding the old
// storage while it copies), the waiting tree before it takes a new block of
// nodes or its table of wide keys grows. Nothing else grows with the
// backlog (sectionEnds holds at most H entries, requestFifo at most M + 1),
// so the check costs nothing per event and no growth passes the ceiling
// unmeasured.

// Stops the run with RunOutgrewMemory when what it holds, and `growing`
// bytes more, passes its ceiling and its allowance (if any) does not raise
// the ceiling to that.
[[gnu::noinline]] void checkCeiling(StreamingState& e, std::uint64_t growing) {
  if (e.memoryCeiling == 0) return;
  const std::uint64_t held = heldBytes(e) + growing;
  if (held <= e.memoryCeiling) return;
  if (e.memoryAllowance != nullptr && e.memoryAllowance->grow(held)) {
    e.memoryCeiling = held;
    return;
  }
  throw RunOutgrewMemory(held, e.model.sms, e.model.theta);
}

// A traced run's queues of slots by task (tracedSlots) take storage in
// chunks of 512 bytes, as libstdc++'s deque does.
constexpr std::uint64_t kTracedSlotChunk = 512;
constexpr std::size_t kTracedSlotsPerChunk = kTracedSlotChunk / sizeof(std::uint32_t);

// Before `table` takes one more entry: a full table doubles.
template <typename T, typename Allocator>
[[gnu::always_inline]] inline void checkPush(StreamingState& e,
                                             const std::vector<T, Allocator>& table) {
  if (table.size() == table.capacity()) [[unlikely]] {
    checkCeiling(e, std::max<std::uint64_t>(1, 2 * table.capacity()) * sizeof(T));
  }
}

// Before `table` is resized to `size` entries: it takes the larger of
// `size` and twice its size when that is more than it holds.
template <typename T, typename Allocator>
void checkResize(StreamingState& e, const std::vector<T, Allocator>& table, std::size_t size) {
  if (size > table.capacity()) checkCeiling(e, std::max(size, 2 * table.size()) * sizeof(T));
}

// Before the request of release `releaseIndex` of `task`, `rank` in release
// order, joins the waiting tree (nodeGrowth, wideGrowth). The check of
// the table of wide keys stays out of line: inlined into the loop, it made
// the lock-heavy series at 1000 s 8% slower.
[[gnu::noinline]] void checkWide(StreamingState& e) {
  if (const std::uint64_t growing = wideGrowth(e.waitingTree); growing != 0) {
    checkCeiling(e, growing);
  }
}

[[gnu::always_inline]] inline void checkWaiting(StreamingState& e, std::uint64_t rank,
                                                std::uint32_t task, std::uint64_t releaseIndex) {
  if (const std::uint64_t growing = nodeGrowth(e.waitingTree); growing != 0) [[unlikely]] {
    checkCeiling(e, growing);
  }
  if (!fitsNode(rank, task, releaseIndex)) [[unlikely]] {
    checkWide(e);
  }
}

// A slot for a job that starts now: its Job and origin; the lock-request
// tables grow only for jobs with a request (createJob).
// Inlined by force: the traced and the untraced loop both call it, and a
// second caller would otherwise make it an out-of-line call in both.
[[gnu::always_inline]] inline std::uint32_t takeSlot(Simulation& s, StreamingState& e) {
  if (e.freeSlots.empty()) {
    const auto slot = static_cast<std::uint32_t>(s.jobs.size());
    checkPush(e, s.jobs);
    s.jobs.emplace_back();
    checkPush(e, e.slotOrigins);
    e.slotOrigins.emplace_back();
    return slot;
  }
  const std::uint32_t slot = e.freeSlots.back();
  e.freeSlots.pop_back();
  return slot;
}

// Makes `slot` the job of task `task` released at `release`, due at
// `deadline`, with `cost` of work, not on a core and without a request.
[[gnu::always_inline]] inline void fillJob(Simulation& s, StreamingState& e, std::uint32_t slot,
                                           std::uint32_t task, double release, double deadline,
                                           double cost) {
  Job& job = s.jobs[slot];
  job.remaining = cost;
  job.absoluteDeadline = deadline;
  job.core = -1;
  job.request = kNone;
  e.slotOrigins[slot] = {release, task};
}

// Gives the job in `slot`, `rank` in release order, its lock request with
// `durations`; the lock-request tables grow only for jobs with a request.
void attachRequest(Simulation& s, StreamingState& e, std::uint32_t slot, std::uint64_t rank,
                   const double* durations) {
  if (slot >= s.requests.size()) {
    checkResize(e, s.requests, std::size_t{slot} + 1);
    checkResize(e, e.slotRanks, std::size_t{slot} + 1);
    s.requests.resize(std::size_t{slot} + 1);
    e.slotRanks.resize(std::size_t{slot} + 1);
  }
  s.jobs[slot].request = slot;
  e.slotRanks[slot] = rank;
  JobRequest& request = s.requests[slot];
  request.durations = durations;
  request.blocking = 0.0;
  request.grantedSms = 0;
  request.job = slot;
}

// Fills a slot for the job of task `index` of `tasks` released at t, whose
// place in release order is `rank`. kLocks false: no task of the run has a
// lock request.
template <bool kTraced, bool kLocks>
std::uint32_t createJob(Simulation& s, StreamingState& e, const std::vector<Task>& tasks,
                        std::uint32_t index, double t, std::uint64_t rank) {
  const Task& task = tasks[index];
  const std::uint32_t slot = takeSlot(s, e);
  if constexpr (kTraced) traceJobCreated(*s.trace, slot, index + 1, t, task);
  fillJob(s, e, slot, index, t, t + task.deadline, task.cost);
  if (kLocks && task.lockRequest) {
    attachRequest(s, e, slot, rank, task.lockRequest->durations.data());
  }
  return slot;
}

}  // namespace

void queueReady(StreamingState& e, Simulation& s, std::uint32_t job) {
  const SlotOrigin& origin = e.slotOrigins[job];
  const double release = e.eligibleAt.empty() ? origin.release : e.eligibleAt[origin.task];
  checkPush(e, e.ready.started.items);
  queueStarted(e.ready, {s.jobs[job].absoluteDeadline, release, origin.task, job});
}

std::uint32_t takeReady(StreamingState& e, Simulation& s) {
  if (readyEmpty(e.ready)) return kNone;
  const ReadyKey key = popReady(e.ready);
  if (key.index != StreamingReady::kUnstarted) return key.index;
  const std::uint32_t slot = takeSlot(s, e);
  fillJob(s, e, slot, key.task, key.release, key.deadline, e.ready.costs[key.task]);
  return slot;
}

void queueWaiting(StreamingState& e, Simulation&, std::uint32_t job) {
  const SlotOrigin& origin = e.slotOrigins[job];
  const std::uint64_t releaseIndex =
      gridIndexAtOrAfter(doubleGrid(e.ready.periods[origin.task]), origin.release);
  checkWaiting(e, e.slotRanks[job], origin.task, releaseIndex);
  insert(e.waitingTree, e.slotRanks[job], origin.task, releaseIndex);
  std::deque<std::uint32_t>& slots = e.tracedSlots[origin.task];
  if (slots.size() % kTracedSlotsPerChunk == 0) checkCeiling(e, kTracedSlotChunk);
  slots.push_back(job);
}

std::uint32_t admitWaiting(StreamingState& e, Simulation& s) {
  checkPush(e, e.waitingTree.freeNodes);
  const WaitingEntry entry = popFirst(e.waitingTree);
  std::uint32_t slot;
  if (s.trace) {
    std::deque<std::uint32_t>& slots = e.tracedSlots[entry.task];
    slot = slots.front();
    slots.pop_front();
  } else {
    slot = takeSlot(s, e);
    const double release = gridTime(doubleGrid(e.ready.periods[entry.task]), entry.releaseIndex);
    fillJob(s, e, slot, entry.task, release, entry.deadline, e.ready.costs[entry.task]);
    attachRequest(s, e, slot, entry.rank, e.requestDurations[entry.task]);
  }
  s.requests[slot].blocking = entry.blocking;
  return slot;
}

namespace {

// Moves the next boundary to the first one not before t (s.slices, the
// same instants as the exact engine's boundary events), in O(1). The
// boundaries up to the next one lie before t; most often the one after it
// does not, and is the answer without a search.
void catchUpBoundary(const Simulation& s, StreamingState& e, double t) {
  if (e.nextBoundary >= 0 && e.nextBoundary < t) {
    const std::uint64_t following = e.nextBoundaryIndex + 1;
    setNextBoundary(
        s, e, gridTime(s.slices, following) < t ? gridIndexAtOrAfter(s.slices, t) : following);
  }
}

// Counts the release of `task` (of `period`) now due and gives the time of
// its next one on the task's grid; -1.0 when that is not before the horizon.
[[gnu::always_inline]] inline double nextRelease(const Simulation& s, StreamingState& e,
                                                 std::uint32_t task, double period) {
  const double t = gridTime(doubleGrid(period), ++e.releaseIndices[task]);
  return s.horizon > t ? t : -1.0;
}

// The core count a loop is compiled for: kCores when not 0, else the run's.
// A fixed count lets the per-event walks over the cores unroll.
template <std::uint32_t kCores>
[[gnu::always_inline]] inline std::uint32_t coreCount(const Simulation& s) {
  return kCores != 0 ? kCores : s.cores;
}

// nextCompletion (event_model.h) over coreCount<kCores> cores, with the same
// tie rule: the lowest core among equal remaining work.
template <std::uint32_t kCores>
[[gnu::always_inline]] inline NextCompletion earliestCompletion(const Simulation& s) {
  const FirstExtreme first = firstExtreme<false>(s.coreRemaining.data(), coreCount<kCores>(s));
  return {first.index, first.value};
}

// The earliest release left, +infinity when none: from the wheel when the
// run uses one, else from the heap.
[[gnu::always_inline]] inline double nextReleaseTime(const StreamingState& e) {
  if (e.useWheel) return e.wheel.time;
  if (e.releases.empty()) return kNever;
  return e.releases.top().time;
}

// nextStreamingEvent, given whether a request waits and the next
// completion; kLocks false when no task of the run has a lock request, so
// that no section is ever granted. Inlined by force into the loop, which
// calls it once per event.
template <bool kLocks>
[[gnu::always_inline]] inline StreamingStep findNextEvent(const StreamingState& e, double now,
                                                          bool waiting,
                                                          const NextCompletion& completion) {
  StreamingStep step;
  step.core = completion.core;
  // The first queued event, by kind order at equal times.
  step.time = kNever;
  if (kLocks && !e.sectionEnds.empty()) {
    step.time = e.sectionEnds.top().time;
    step.kind = EventKind::RequestDone;
  }
  const double release = nextReleaseTime(e);
  if (release < step.time) {
    step.time = release;
    step.kind = EventKind::Release;
  }
  if (e.nextBoundary >= 0 && e.nextBoundary < step.time && waiting) {
    step.time = e.nextBoundary;
    step.kind = EventKind::SliceBoundary;
  }
  // Idle cores hold +infinity, so with nothing queued and every core idle
  // the next time is +infinity. A completion whose remaining work is not
  // more than the time to the queued event counts as at that event's time
  // when now + remaining rounds past it, so that the event is not passed.
  if (!(step.time - now < completion.remaining)) {
    step.kind = EventKind::JobDone;
    step.time = std::min(step.time, now + completion.remaining);
  }
  return step;
}

}  // namespace

bool requestsWait(const StreamingState& e) {
  return !e.model.requestFifo.empty() || !empty(e.waitingTree);
}

StreamingStep nextStreamingEvent(const StreamingState& e, double now) {
  return findNextEvent<true>(e, now, requestsWait(e), earliestCompletion<0>(e.model));
}

void setUpStreaming(StreamingState& e, const std::vector<Task>& tasks, const RunConfig& config) {
  Simulation& s = e.model;
  resetSimulation(s, tasks, config);
  // A state may be set up again for another run; its storage is reused.
  e.freeSlots.clear();
  e.slotRanks.clear();
  e.slotOrigins.clear();
  e.eligibleAt.clear();
  if (config.jobOrder == JobOrder::Sequential) e.eligibleAt.assign(tasks.size(), 0.0);
  e.released = 0;
  e.releases.clear();
  e.releaseIndices.clear();
  e.sectionEnds.clear();
  clear(e.waitingTree, tasks);
  e.tracedSlots.clear();
  if (config.trace) e.tracedSlots.resize(tasks.size());
  e.requestDurations.clear();
  for (const Task& task : tasks) {
    e.requestDurations.push_back(task.lockRequest ? task.lockRequest->durations.data() : nullptr);
  }
  e.nextBoundaryIndex = 0;
  e.nextBoundary = -1.0;
  e.memoryCeiling = config.memoryCeiling;
  e.memoryAllowance = config.memoryAllowance;
  resetReady(e.ready, tasks);
  e.useWheel = false;
  if (!(config.horizon > 0)) return;
  // Both hold every task's release at 0 and give the same order.
  e.useWheel = wheelFits(tasks);
  if (e.useWheel) {
    resetWheel(e.wheel, tasks);
  } else {
    e.releases.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      e.releases.push({0.0, static_cast<std::uint32_t>(i)});
    }
  }
  e.releaseIndices.assign(tasks.size(), 0);
  // Every granted section holds at least one SM and belongs to a released
  // job; reserving for one per task rather than one per SM keeps the run's
  // storage independent of H (the heap grows if a task has several).
  e.sectionEnds.reserve(std::min<std::size_t>(config.sms, tasks.size()));
  if (config.theta > 0) setNextBoundary(s, e, 0);
}

namespace {

// Untraced, the job of task `index` (with a lock request), release
// `releaseIndex`, `rank` in release order, released at t: counted as
// releaseJob counts it, its request waiting without a slot, SMs arbitrated.
void releaseRequest(Simulation& s, StreamingState& e, std::uint32_t index,
                    std::uint64_t releaseIndex, std::uint64_t rank, double t) {
  ++s.outcome.releasedJobs;
  if (!s.outcome.tasks.empty()) tallyRelease(s, index);
  checkWaiting(e, rank, index, releaseIndex);
  insert(e.waitingTree, rank, index, releaseIndex);
  arbitrateSms<false>(s, e, t);
}

// The job of task `index` released at t, its release `releaseIndex`.
// Untraced, a job with a lock request takes no slot until its request is
// admitted; a job without one that would wait for a core joins its task's
// unstarted range and takes no slot; it waits behind that range's jobs,
// whose deadlines are earlier, whenever the range is not empty. Traced runs
// give every job a slot at its release, since the trace knows jobs by their
// slot.
template <bool kTraced, bool kLocks>
[[gnu::always_inline]] inline void releaseTask(Simulation& s, StreamingState& e,
                                               const std::vector<Task>& tasks, std::uint32_t index,
                                               std::uint64_t releaseIndex, double t) {
  const std::uint64_t rank = e.released++;
  if constexpr (!kTraced) {
    const Task& task = tasks[index];
    if (kLocks && task.lockRequest) {
      releaseRequest(s, e, index, releaseIndex, rank, t);
      return;
    }
    if (hasUnstarted(e.ready, index) || waitsForCore(s, t + task.deadline)) {
      queueUnstarted(e.ready, index, releaseIndex, t);
      ++s.outcome.releasedJobs;
      if (!s.outcome.tasks.empty()) ++s.outcome.tasks[index].jobs;
      return;
    }
  }
  releaseJob<kTraced>(s, e, createJob<kTraced, kLocks>(s, e, tasks, index, t, rank), t);
}

// Under JobOrder::Sequential, at release `releaseIndex` of `task` at t:
// false when the job waits for its predecessor (deferRelease), else true,
// the job being eligible at its release.
inline bool eligibleAtRelease(Simulation& s, StreamingState& e, std::uint32_t task,
                              std::uint64_t releaseIndex, double t) {
  if (deferRelease(s, task, releaseIndex)) return false;
  e.eligibleAt[task] = t;
  return true;
}

// Under JobOrder::Sequential, after a job of task `index` completed at t:
// its next waiting job is made (with its own release and deadline) and
// released now.
template <bool kTraced, bool kLocks>
void releaseSuccessor(Simulation& s, StreamingState& e, const std::vector<Task>& tasks,
                      std::uint32_t index, double t) {
  std::uint64_t next = 0;
  if (!nextEligible(s, index, next)) return;
  e.eligibleAt[index] = t;
  if (!kTraced && kLocks && tasks[index].lockRequest) {
    releaseRequest(s, e, index, next, e.released++, t);
    return;
  }
  const double release = gridTime(doubleGrid(tasks[index].period), next);
  const std::uint32_t slot = createJob<kTraced, kLocks>(s, e, tasks, index, release, e.released++);
  if constexpr (kTraced) traceWaitingRelease(*s.trace, slot, release);
  releaseJob<kTraced>(s, e, slot, t);
}

// The jobs still waiting for their predecessors at the horizon; a traced run
// makes them, so that its trace holds them.
template <bool kTraced, bool kLocks>
void closeSequences(Simulation& s, StreamingState& e, const std::vector<Task>& tasks) {
  for (std::uint32_t task = 0; task < s.sequences.size(); ++task) {
    const TaskSequence& sequence = s.sequences[task];
    const TimeGrid releases = doubleGrid(tasks[task].period);
    for (std::uint64_t k = 0; k < sequence.waiting; ++k) {
      const double release = gridTime(releases, sequence.firstWaiting + k);
      if constexpr (kTraced) {
        const std::uint32_t slot =
            createJob<kTraced, kLocks>(s, e, tasks, task, release, e.released++);
        traceWaitingRelease(*s.trace, slot, release);
      }
      countWaitingAtHorizon(s, task, release + tasks[task].deadline);
    }
  }
}

// The ready jobs at the horizon, which closeWindow does not see: each is
// unfinished, a miss when its deadline is not after the horizon.
void countReadyAtHorizon(Simulation& s, const StreamingState& e) {
  for (const ReadyKey& key : e.ready.started.items) {
    ++s.outcome.unfinishedJobs;
    if (!(key.deadline > s.horizon)) ++s.outcome.deadlineMisses;
  }
  const UnstartedCount unstarted = countUnstarted(e.ready, s.horizon);
  s.outcome.unfinishedJobs += unstarted.unfinished;
  s.outcome.deadlineMisses += unstarted.misses;
  if (s.outcome.tasks.empty()) return;
  for (const ReadyKey& key : e.ready.started.items) tallyUnfinished(s, key.task, key.deadline);
  for (std::size_t task = 0; task < s.outcome.tasks.size(); ++task) {
    const UnstartedCount own = countUnstartedOf(e.ready, task, s.horizon);
    s.outcome.tasks[task].unfinished += own.unfinished;
    s.outcome.tasks[task].misses += own.misses;
  }
}

// What advance does while no request waits (no blocking accrues): busy
// cores progress by `elapsed`; idle cores stay at +infinity.
template <std::uint32_t kCores>
[[gnu::always_inline]] inline void progressCores(Simulation& s, double elapsed) {
  double* work = s.coreRemaining.data();
  const std::uint32_t cores = coreCount<kCores>(s);
  for (std::uint32_t c = 0; c < cores; ++c) work[c] -= elapsed;
}

// The loop, with the model's trace hooks compiled in or out, for kCores
// cores (0: any number). kLocks false: no task has a lock request, so no
// request ever waits and no section is granted.
template <bool kTraced, std::uint32_t kCores, bool kLocks>
void playStreaming(Simulation& s, StreamingState& e, const std::vector<Task>& tasks) {
  const double horizon = s.horizon;
  double now = 0.0;
  for (;;) {
    // Boundaries pass unplayed while no request waits; the first one that
    // matters is found again once one does.
    const bool waiting = kLocks && requestsWait(e);
    if (waiting) catchUpBoundary(s, e, now);
    const StreamingStep step =
        findNextEvent<kLocks>(e, now, waiting, earliestCompletion<kCores>(s));
    const double t = step.time;
    if (!(t <= horizon)) break;
    if (waiting) {
      advance(s, e, t - now);
    } else {
      progressCores<kCores>(s, t - now);
    }
    switch (step.kind) {
      case EventKind::JobDone: {
        const std::uint32_t job = s.coreJobs[step.core];
        finishJob<kTraced>(s, e, job, t);
        checkPush(e, e.freeSlots);
        e.freeSlots.push_back(job);
        if (!s.sequences.empty())
          releaseSuccessor<kTraced, kLocks>(s, e, tasks, e.slotOrigins[job].task, t);
        break;
      }
      case EventKind::RequestDone: {
        const std::uint32_t job = e.sectionEnds.top().index;
        e.sectionEnds.pop();
        endSection<kTraced>(s, e, job, t);
        break;
      }
      case EventKind::Release: {
        const std::uint32_t task = e.useWheel ? wheelTop(e.wheel) : e.releases.top().task;
        const std::uint64_t releaseIndex = e.releaseIndices[task];
        const double after = nextRelease(s, e, task, tasks[task].period);
        if (e.useWheel) {
          wheelAdvance(e.wheel, after);
        } else if (after >= 0) {
          e.releases.replaceTop({after, task});
        } else {
          e.releases.pop();
        }
        if (!s.sequences.empty() && !eligibleAtRelease(s, e, task, releaseIndex, t)) break;
        releaseTask<kTraced, kLocks>(s, e, tasks, task, releaseIndex, t);
        break;
      }
      case EventKind::SliceBoundary:
        setNextBoundary(s, e, e.nextBoundaryIndex + 1);
        startSlice<kTraced>(s, e, t);
        break;
    }
    ++s.eventsHandled;
    now = t;
  }
  closeWindow(s, e, now);
  countReadyAtHorizon(s, e);
  closeSequences<kTraced, kLocks>(s, e, tasks);
}

// The untraced loop with everything it calls inlined (the model's
// operations, the heaps, the slot tables): most runs spend their time here,
// and calls across those small functions cost as much as their work.
template <std::uint32_t kCores, bool kLocks>
[[gnu::flatten]] void playUntraced(Simulation& s, StreamingState& e,
                                   const std::vector<Task>& tasks) {
  playStreaming<false, kCores, kLocks>(s, e, tasks);
}

// A run without lock requests: the loop for its core count when it is one
// of kCount..., else the loop for any count.
template <std::uint32_t kCount, std::uint32_t... kCounts>
void playPlain(Simulation& s, StreamingState& e, const std::vector<Task>& tasks) {
  if (s.cores == kCount) {
    playUntraced<kCount, false>(s, e, tasks);
  } else if constexpr (sizeof...(kCounts) > 0) {
    playPlain<kCounts...>(s, e, tasks);
  } else {
    playUntraced<0, false>(s, e, tasks);
  }
}

}  // namespace

void runStreaming(StreamingState& e, const std::vector<Task>& tasks) {
  Simulation& s = e.model;
  if (!(s.horizon > 0)) return;
  if (s.trace) {
    playStreaming<true, 0, true>(s, e, tasks);
    return;
  }
  if (std::any_of(tasks.begin(), tasks.end(),
                  [](const Task& task) { return task.lockRequest.has_value(); })) {
    playUntraced<0, true>(s, e, tasks);
    return;
  }
  // Eight and sixteen cores have loops of their own, whose walks over the
  // cores unroll: measured side by side on the grid of bench/engine_compare.sh
  // (CANDIDATE and BASELINE two builds, NO_EXACT=1) they gain 10-22% at M 8
  // and 8-22% at M 16; a loop for two cores lost 0-8% and one for four
  // 16-18% against the loop for any count, so they have none. The loop
  // without lock requests gains 5-11% at M 2 and 4 over the one with them.
  playPlain<8, 16>(s, e, tasks);
}

namespace {

std::uint64_t tracedSlotBytes(const StreamingState& e) {
  std::uint64_t bytes = e.tracedSlots.capacity() * sizeof(std::deque<std::uint32_t>);
  for (const std::deque<std::uint32_t>& slots : e.tracedSlots) {
    bytes += (slots.size() / kTracedSlotsPerChunk + 1) * kTracedSlotChunk;
  }
  return bytes;
}

}  // namespace

std::uint64_t heldBytes(const StreamingState& e) {
  return heldBytes(e.model) + e.freeSlots.capacity() * sizeof(std::uint32_t) +
         e.slotRanks.capacity() * sizeof(std::uint64_t) +
         e.slotOrigins.capacity() * sizeof(SlotOrigin) + heldBytes(e.ready) +
         e.releases.items.capacity() * sizeof(ReleaseEntry) + heldBytes(e.wheel) +
         e.releaseIndices.capacity() * sizeof(std::uint64_t) +
         e.sectionEnds.items.capacity() * sizeof(TimedEntry) + heldBytes(e.waitingTree) +
         e.requestDurations.capacity() * sizeof(const double*) + tracedSlotBytes(e);
}

RunSize estimateStreamingRunSize(const std::vector<Task>& tasks, std::uint32_t, double horizon,
                                 double) {
  // Per task: its next release, its unstarted range and the range's head,
  // and one started job (slot, origin, place among the started ready
  // jobs): a task without a lock request never has two started jobs
  // unfinished at once, since the newer would have to run ahead of the
  // older, whose deadline is earlier.
  constexpr double perTask = sizeof(ReleaseEntry) + sizeof(UnstartedRange) + 3 * sizeof(double) +
                             2 * sizeof(ReadyKey) + sizeof(Job) + sizeof(SlotOrigin) +
                             sizeof(std::uint32_t);
  // A job with a lock request waits as a node of the waiting tree, and
  // holds a slot from its admission on, while it waits for SMs in
  // requestFifo, runs its section or waits for a core after it. While the
  // SMs and cores keep up, a task has about one such job at a time, which
  // is what is counted (tables grow by doubling, so twice that). Beyond this
  // estimate, a run whose SMs fall behind holds a node of the waiting tree
  // (40 bytes, in blocks of 1,024) for every request issued and not
  // admitted, and one whose cores fall behind a slot for every job granted
  // and not completed. The check does not refuse such runs, since it cannot
  // tell them from the others before they run.
  constexpr double perLockJob =
      2.0 * (sizeof(Job) + sizeof(SlotOrigin) + sizeof(JobRequest) + sizeof(std::uint64_t) +
             sizeof(WaitingTree::Node) + sizeof(ReadyKey) + sizeof(TimedEntry) +
             3 * sizeof(std::uint32_t));
  RunSize size;
  double largestPeriod = 0.0;
  for (const Task& task : tasks) {
    size.jobs += approximateCount(horizon, task.period);
    size.bytes += perTask + (task.lockRequest ? perLockJob : 0.0);
    largestPeriod = std::max(largestPeriod, task.period);
  }
  // A release wheel: a bucket (its first task, a bit) per ms of the largest
  // period, up to twice, and two entries per task.
  if (wheelFits(tasks)) {
    size.bytes += 2 * (largestPeriod + 64) * (sizeof(std::uint32_t) + 1.0 / 8) +
                  2.0 * static_cast<double>(tasks.size()) * sizeof(std::uint32_t);
  }
  return size;
}

std::optional<double> streamingRunHorizon(const TaskSet& taskSet, std::optional<double> bound) {
  if (bound) return runHorizon(taskSet, bound);
  const std::optional<std::uint64_t> hyper = hyperperiod(taskSet);
  if (!hyper) return std::nullopt;
  const auto horizon = static_cast<double>(*hyper);
  if (*hyper > kLongestWholeHyperperiod && !(jobsWithin(taskSet, horizon) < kMostStreamingJobs)) {
    return std::nullopt;
  }
  return horizon;
}

std::string beyondWholeStreamingRun(const TaskSet& taskSet) {
  const std::optional<std::uint64_t> hyper = hyperperiod(taskSet);
  if (!hyper) return beyondWholeRun(taskSet);
  char jobs[64];
  std::snprintf(jobs, sizeof jobs, "%.0f", jobsWithin(taskSet, static_cast<double>(*hyper)));
  return describeHyperperiod(taskSet) + " and holds " + jobs +
         " jobs, more than the 1099511627776 (2^40) a streaming run simulates whole";
}

}  // namespace smsweep

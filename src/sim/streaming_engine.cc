#include "sim/streaming_engine.h"

#include <algorithm>
#include <limits>

#include "sim/first_extreme.h"
#include "sim/run_model.h"
#include "sim/trace_sink.h"

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// Makes boundary k the next one, or none when it is not before the horizon.
void setNextBoundary(Simulation& s, std::uint64_t k) {
  s.nextBoundaryIndex = k;
  const double t = gridTime(s.slices, k);
  s.nextBoundary = s.horizon > t ? t : -1.0;
}

// A slot for a job that starts now: its Job and origin; the lock-request
// tables grow only for jobs with a request (createJob).
// Inlined by force: the traced and the untraced loop both call it, and a
// second caller would otherwise make it an out-of-line call in both.
[[gnu::always_inline]] inline std::uint32_t takeSlot(Simulation& s) {
  if (s.freeSlots.empty()) {
    const auto slot = static_cast<std::uint32_t>(s.jobs.size());
    s.jobs.emplace_back();
    s.slotOrigins.emplace_back();
    return slot;
  }
  const std::uint32_t slot = s.freeSlots.back();
  s.freeSlots.pop_back();
  return slot;
}

// Fills a slot for the job of task `index` of `tasks` released at t, whose
// place in release order is `rank`. kLocks false: no task of the run has a
// lock request.
template <bool kTraced, bool kLocks>
std::uint32_t createJob(Simulation& s, const std::vector<Task>& tasks, std::uint32_t index,
                        double t, std::uint64_t rank) {
  const Task& task = tasks[index];
  const std::uint32_t slot = takeSlot(s);
  if constexpr (kTraced) traceJobCreated(*s.trace, slot, index + 1, t, task);
  Job& job = s.jobs[slot];
  job.remaining = task.cost;
  job.absoluteDeadline = t + task.deadline;
  job.core = -1;
  job.request = kNone;
  s.slotOrigins[slot] = {t, index};
  if (kLocks && task.lockRequest) {
    if (slot >= s.requests.size()) {
      s.requests.resize(std::size_t{slot} + 1);
      s.slotRanks.resize(std::size_t{slot} + 1);
    }
    job.request = slot;
    s.slotRanks[slot] = rank;
    JobRequest& request = s.requests[slot];
    request.durations = task.lockRequest->durations.data();
    request.blocking = 0.0;
    request.grantedSms = 0;
    request.job = slot;
  }
  return slot;
}

}  // namespace

void queueReady(StreamingReady& ready, Simulation& s, std::uint32_t job) {
  const SlotOrigin& origin = s.slotOrigins[job];
  queueStarted(ready, {s.jobs[job].absoluteDeadline, origin.release, origin.task, job});
}

std::uint32_t takeReady(StreamingReady& ready, Simulation& s) {
  if (readyEmpty(ready)) return kNone;
  const ReadyKey key = popReady(ready);
  if (key.index != StreamingReady::kUnstarted) return key.index;
  const std::uint32_t slot = takeSlot(s);
  Job& job = s.jobs[slot];
  job.remaining = ready.costs[key.task];
  job.absoluteDeadline = key.deadline;
  job.core = -1;
  job.request = kNone;
  s.slotOrigins[slot] = {key.release, key.task};
  return slot;
}

namespace {

// Moves the next boundary to the first one not before t (s.slices, the
// same instants as the exact engine's boundary events), in O(1).
void catchUpBoundary(Simulation& s, double t) {
  if (s.nextBoundary >= 0 && s.nextBoundary < t) {
    setNextBoundary(s, gridIndexAtOrAfter(s.slices, t));
  }
}

// Counts the release of `task` (of `period`) now due and gives the time of
// its next one on the task's grid; -1.0 when that is not before the horizon.
[[gnu::always_inline]] inline double nextRelease(Simulation& s, std::uint32_t task, double period) {
  const double t = gridTime(doubleGrid(period), ++s.releaseIndices[task]);
  return s.horizon > t ? t : -1.0;
}

// The core count a loop is compiled for: kCores when not 0, else the run's.
// A fixed count lets the per-event walks over the cores unroll.
template <std::uint32_t kCores>
[[gnu::always_inline]] inline std::uint32_t coreCount(const Simulation& s) {
  return kCores != 0 ? kCores : s.cores;
}

// nextCompletion (run_model.h) over coreCount<kCores> cores, with the same
// tie rule: the lowest core among equal remaining work.
template <std::uint32_t kCores>
[[gnu::always_inline]] inline NextCompletion earliestCompletion(const Simulation& s) {
  const FirstExtreme first = firstExtreme<false>(s.coreRemaining.data(), coreCount<kCores>(s));
  return {first.index, first.value};
}

// The earliest release left, +infinity when none: from the wheel when the
// run uses one, else from the heap.
[[gnu::always_inline]] inline double nextReleaseTime(const Simulation& s) {
  if (s.useWheel) return s.wheel.time;
  return s.releases.empty() ? kNever : s.releases.top().time;
}

// nextStreamingEvent, given whether a request waits and the next
// completion; kLocks false when no task of the run has a lock request, so
// that no section is ever granted. Inlined by force into the loop, which
// calls it once per event.
template <bool kLocks>
[[gnu::always_inline]] inline StreamingStep findNextEvent(const Simulation& s, double now,
                                                          bool waiting,
                                                          const NextCompletion& completion) {
  StreamingStep step;
  step.core = completion.core;
  // The first queued event, by kind order at equal times.
  step.time = kNever;
  if (kLocks && !s.sectionEnds.empty()) {
    step.time = s.sectionEnds.top().time;
    step.kind = EventKind::RequestDone;
  }
  const double release = nextReleaseTime(s);
  if (release < step.time) {
    step.time = release;
    step.kind = EventKind::Release;
  }
  if (s.nextBoundary >= 0 && s.nextBoundary < step.time && waiting) {
    step.time = s.nextBoundary;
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

bool requestsWait(const Simulation& s) { return !s.requestFifo.empty() || !empty(s.waitingTree); }

StreamingStep nextStreamingEvent(const Simulation& s, double now) {
  return findNextEvent<true>(s, now, requestsWait(s), earliestCompletion<0>(s));
}

void setUpStreaming(Simulation& s, const std::vector<Task>& tasks, const RunConfig& config) {
  resetSimulation(s, tasks, config);
  s.engine = Engine::Streaming;
  resetReady(s.ready, tasks);
  s.useWheel = false;
  if (!(config.horizon > 0)) return;
  // Both hold every task's release at 0 and give the same order.
  s.useWheel = wheelFits(tasks);
  if (s.useWheel) {
    resetWheel(s.wheel, tasks);
  } else {
    s.releases.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      s.releases.push({0.0, static_cast<std::uint32_t>(i)});
    }
  }
  s.releaseIndices.assign(tasks.size(), 0);
  // Every granted section holds at least one SM and belongs to a released
  // job; reserving for one per task rather than one per SM keeps the run's
  // storage independent of H (the heap grows if a task has several).
  s.sectionEnds.reserve(std::min<std::size_t>(config.sms, tasks.size()));
  if (config.theta > 0) setNextBoundary(s, 0);
}

namespace {

// The job of task `index` released at t, its release `releaseIndex`. Untraced, a job without a lock
// request that would wait for a core joins its task's unstarted range and
// takes no slot; it waits behind that range's jobs, whose deadlines are
// earlier, whenever the range is not empty. Traced runs give every job a
// slot at its release, since the trace knows jobs by their slot.
template <bool kTraced, bool kLocks>
[[gnu::always_inline]] inline void releaseTask(Simulation& s, const std::vector<Task>& tasks,
                                               std::uint32_t index, std::uint64_t releaseIndex,
                                               double t) {
  const std::uint64_t rank = s.released++;
  if constexpr (!kTraced) {
    const Task& task = tasks[index];
    if (!(kLocks && task.lockRequest) &&
        (hasUnstarted(s.ready, index) || waitsForCore(s, t + task.deadline))) {
      queueUnstarted(s.ready, index, releaseIndex, t);
      ++s.outcome.releasedJobs;
      if (!s.outcome.tasks.empty()) ++s.outcome.tasks[index].jobs;
      return;
    }
  }
  releaseJob<kTraced>(s, s.ready, createJob<kTraced, kLocks>(s, tasks, index, t, rank), t);
}

// Under JobOrder::Sequential, after a job of task `index` completed at t:
// its next waiting job is made (with its own release and deadline) and
// released now.
template <bool kTraced, bool kLocks>
void releaseSuccessor(Simulation& s, const std::vector<Task>& tasks, std::uint32_t index,
                      double t) {
  std::uint64_t next = 0;
  if (!nextEligible(s, index, next)) return;
  const double release = gridTime(doubleGrid(tasks[index].period), next);
  const std::uint32_t slot = createJob<kTraced, kLocks>(s, tasks, index, release, s.released++);
  if constexpr (kTraced) traceWaitingRelease(*s.trace, slot, release);
  releaseJob<kTraced>(s, s.ready, slot, t);
}

// The jobs still waiting for their predecessors at the horizon; a traced run
// makes them, so that its trace holds them.
template <bool kTraced, bool kLocks>
void closeSequences(Simulation& s, const std::vector<Task>& tasks) {
  for (std::uint32_t task = 0; task < s.sequences.size(); ++task) {
    const TaskSequence& sequence = s.sequences[task];
    const TimeGrid releases = doubleGrid(tasks[task].period);
    for (std::uint64_t k = 0; k < sequence.waiting; ++k) {
      const double release = gridTime(releases, sequence.firstWaiting + k);
      if constexpr (kTraced) {
        const std::uint32_t slot =
            createJob<kTraced, kLocks>(s, tasks, task, release, s.released++);
        traceWaitingRelease(*s.trace, slot, release);
      }
      countWaitingAtHorizon(s, task, release + tasks[task].deadline);
    }
  }
}

// The ready jobs at the horizon, which closeWindow does not see: each is
// unfinished, a miss when its deadline is not after the horizon.
void countReadyAtHorizon(Simulation& s) {
  for (const ReadyKey& key : s.ready.started.items) {
    ++s.outcome.unfinishedJobs;
    if (!(key.deadline > s.horizon)) ++s.outcome.deadlineMisses;
  }
  const UnstartedCount unstarted = countUnstarted(s.ready, s.horizon);
  s.outcome.unfinishedJobs += unstarted.unfinished;
  s.outcome.deadlineMisses += unstarted.misses;
  if (s.outcome.tasks.empty()) return;
  for (const ReadyKey& key : s.ready.started.items) tallyUnfinished(s, key.task, key.deadline);
  for (std::size_t task = 0; task < s.outcome.tasks.size(); ++task) {
    const UnstartedCount own = countUnstartedOf(s.ready, task, s.horizon);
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
void playStreaming(Simulation& s, const std::vector<Task>& tasks) {
  const double horizon = s.horizon;
  double now = 0.0;
  for (;;) {
    // Boundaries pass unplayed while no request waits; the first one that
    // matters is found again once one does.
    const bool waiting = kLocks && requestsWait(s);
    if (waiting) catchUpBoundary(s, now);
    const StreamingStep step =
        findNextEvent<kLocks>(s, now, waiting, earliestCompletion<kCores>(s));
    const double t = step.time;
    if (!(t <= horizon)) break;
    if (waiting) {
      advance(s, t - now);
    } else {
      progressCores<kCores>(s, t - now);
    }
    switch (step.kind) {
      case EventKind::JobDone: {
        const std::uint32_t job = s.coreJobs[step.core];
        finishJob<kTraced>(s, s.ready, job, t);
        s.freeSlots.push_back(job);
        if (!s.sequences.empty())
          releaseSuccessor<kTraced, kLocks>(s, tasks, s.slotOrigins[job].task, t);
        break;
      }
      case EventKind::RequestDone: {
        const std::uint32_t job = s.sectionEnds.top().index;
        s.sectionEnds.pop();
        endSection<kTraced>(s, s.ready, job, t);
        break;
      }
      case EventKind::Release: {
        const std::uint32_t task = s.useWheel ? wheelTop(s.wheel) : s.releases.top().task;
        const std::uint64_t releaseIndex = s.releaseIndices[task];
        const double after = nextRelease(s, task, tasks[task].period);
        if (s.useWheel) {
          wheelAdvance(s.wheel, after);
        } else if (after >= 0) {
          s.releases.replaceTop({after, task});
        } else {
          s.releases.pop();
        }
        if (!s.sequences.empty() && deferRelease(s, task, releaseIndex)) break;
        releaseTask<kTraced, kLocks>(s, tasks, task, releaseIndex, t);
        break;
      }
      case EventKind::SliceBoundary:
        setNextBoundary(s, s.nextBoundaryIndex + 1);
        startSlice<kTraced>(s, t);
        break;
    }
    ++s.eventsHandled;
    now = t;
  }
  closeWindow(s, now);
  countReadyAtHorizon(s);
  closeSequences<kTraced, kLocks>(s, tasks);
}

// The untraced loop with everything it calls inlined (the model's
// operations, the heaps, the slot tables): most runs spend their time here,
// and calls across those small functions cost as much as their work.
template <std::uint32_t kCores, bool kLocks>
[[gnu::flatten]] void playUntraced(Simulation& s, const std::vector<Task>& tasks) {
  playStreaming<false, kCores, kLocks>(s, tasks);
}

// A run without lock requests: the loop for its core count when it is one
// of kCount..., else the loop for any count.
template <std::uint32_t kCount, std::uint32_t... kCounts>
void playPlain(Simulation& s, const std::vector<Task>& tasks) {
  if (s.cores == kCount) {
    playUntraced<kCount, false>(s, tasks);
  } else if constexpr (sizeof...(kCounts) > 0) {
    playPlain<kCounts...>(s, tasks);
  } else {
    playUntraced<0, false>(s, tasks);
  }
}

}  // namespace

void runStreaming(Simulation& s, const std::vector<Task>& tasks) {
  if (!(s.horizon > 0)) return;
  if (s.trace) {
    playStreaming<true, 0, true>(s, tasks);
    return;
  }
  if (std::any_of(tasks.begin(), tasks.end(),
                  [](const Task& task) { return task.lockRequest.has_value(); })) {
    playUntraced<0, true>(s, tasks);
    return;
  }
  // Two and eight cores have loops of their own, whose walks over the cores
  // unroll: measured side by side on the grid of bench/engine_compare.sh
  // they gained 6% and 9%; four cores gained 2% and sixteen lost time, so
  // they have none.
  playPlain<2, 8>(s, tasks);
}

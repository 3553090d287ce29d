/*
 * Moves simulated time forward and does the bookkeeping of jobs from release to the horizon, for
 * both the exact and the streaming engine. A caller asks for the nearest completion, advances the
 * shared Simulation by the time elapsed, then handles the event, so work and blocking are up to
 * date before the state changes. A release or a slice boundary ends in SM arbitration. Under
 * sequential job order, a per-task record holds back releases until the earlier job is done.
 * Closing the window accounts for whatever is still pending.
 */
#include "sim/run_model.h"

#include "sim/core_dispatch.h"
#include "sim/sm_arbitration.h"
#include "sim/trace_sink.h"

// Needs at least one core, as core 0 is read unconditionally. The strict comparison keeps the
// lowest core among equals: remaining work of 5, 3, 3 gives core 1. With all cores idle the result
// is core 0 at +infinity.
NextCompletion nextCompletion(const Simulation& s) {
  const double* remaining = s.coreRemaining.data();
  NextCompletion next{0, remaining[0]};
  for (std::uint32_t c = 1; c < s.cores; ++c) {
    if (remaining[c] < next.remaining) next = {c, remaining[c]};
  }
  return next;
}

namespace {

// Requests in requestFifo carry their own blocking, while waiting ones accrue through the shared
// tree or cohorts. The comparison is strict: with the lowest core's deadline at 20 and 3 elapsed,
// a request due at 25 gains 3, those due at 15 or 20 nothing.
void accrueBlocking(Simulation& s, double elapsed) {
  const bool streaming = s.engine == Engine::Streaming;
  if (s.requestFifo.empty() && s.waitingRequests.empty() && empty(s.waitingTree)) return;
  // An idle lowest core blocks every waiting request.
  const bool anyBlocked = s.coreJobs[s.lowestCore] == kNone;
  const double lowestDeadline = anyBlocked ? 0.0 : s.coreDeadline[s.lowestCore];
  for (const std::uint32_t index : s.requestFifo) {
    JobRequest& request = s.requests[index];
    if (anyBlocked || s.jobs[request.job].absoluteDeadline > lowestDeadline) {
      request.blocking += elapsed;
    }
  }
  if (streaming) {
    // One split of the tree instead of a walk over every waiting request.
    if (empty(s.waitingTree)) return;
    if (anyBlocked) {
      accrueAll(s.waitingTree, elapsed);
    } else {
      accrueAfter(s.waitingTree, lowestDeadline, elapsed);
    }
    return;
  }
  if (s.waitingRequests.empty()) return;
  if (anyBlocked) {
    accrueAll(s.waitingCohorts, elapsed);
  } else {
    accrueAfter(s.waitingCohorts, lowestDeadline, elapsed);
  }
}

// A deadline exactly at the horizon counts as a miss: with horizon 100, 100 is missed and 101 is
// not.
void countUnfinished(Simulation& s, std::uint32_t job) {
  ++s.outcome.unfinishedJobs;
  if (!(s.jobs[job].absoluteDeadline > s.horizon)) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) {
    tallyUnfinished(s, originOf(s, job).task, s.jobs[job].absoluteDeadline);
  }
}

void takeBlocking(Simulation& s, std::uint32_t request, double blocking) {
  if (blocking > s.outcome.worstBlocking) s.outcome.worstBlocking = blocking;
  if (!s.outcome.tasks.empty()) tallyBlocking(s, s.requests[request].job, blocking);
}

}  // namespace

bool deferRelease(Simulation& s, std::uint32_t task, std::uint64_t index) {
  TaskSequence& sequence = s.sequences[task];
  if (!sequence.busy) {
    sequence.busy = true;
    return false;
  }
  // Only the first job to wait sets firstWaiting; later ones just raise the count, which relies on
  // a task's indices being consecutive. With job 4 busy, jobs 5 and 6 leave firstWaiting 5 and
  // waiting 2.
  if (sequence.waiting++ == 0) sequence.firstWaiting = index;
  return true;
}

bool nextEligible(Simulation& s, std::uint32_t task, std::uint64_t& index) {
  TaskSequence& sequence = s.sequences[task];
  if (sequence.waiting == 0) {
    sequence.busy = false;
    return false;
  }
  // The task stays busy, since the job handed out takes the finished one's place.
  index = sequence.firstWaiting++;
  --sequence.waiting;
  return true;
}

void countWaitingAtHorizon(Simulation& s, std::uint32_t task, double deadline) {
  // A deferred job has not passed through startRelease, so its release is counted here.
  ++s.outcome.releasedJobs;
  ++s.outcome.unfinishedJobs;
  if (!(deadline > s.horizon)) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) {
    ++s.outcome.tasks[task].jobs;
    tallyUnfinished(s, task, deadline);
  }
}

void advance(Simulation& s, double elapsed) {
  if (elapsed == 0) return;
  accrueBlocking(s, elapsed);
  // Idle cores stay at +infinity.
  double* work = s.coreRemaining.data();
  for (std::uint32_t c = 0; c < s.cores; ++c) work[c] -= elapsed;
}

void startWaiting(Simulation& s, std::uint32_t job) {
  const Job& released = s.jobs[job];
  if (s.engine == Engine::Streaming) {
    insert(s.waitingTree, released.absoluteDeadline, s.slotRanks[job], released.request);
  } else {
    const double deadline = released.absoluteDeadline;
    s.waitingRequests.push({deadline, released.request, join(s.waitingCohorts, deadline)});
  }
}

template <bool kTraced>
bool startRelease(Simulation& s, std::uint32_t job, double t) {
  if constexpr (kTraced) traceRelease(*s.trace, job, t);
  const Job& released = s.jobs[job];
  ++s.outcome.releasedJobs;
  if (!s.outcome.tasks.empty()) tallyRelease(s, job);
  if (released.request == kNone) return false;
  // The request must be waiting before arbitration runs, so that it can take part at its own
  // release.
  startWaiting(s, job);
  arbitrateSms<kTraced>(s, t);
  return true;
}

template <bool kTraced>
void startSlice(Simulation& s, double t) {
  if constexpr (kTraced) traceSliceStart(*s.trace, t);
  arbitrateSms<kTraced>(s, t);
}

// The template bodies live in this source file, so other files link against these instantiations.
template bool startRelease<false>(Simulation&, std::uint32_t, double);
template bool startRelease<true>(Simulation&, std::uint32_t, double);
template void startSlice<false>(Simulation&, double);
template void startSlice<true>(Simulation&, double);

void closeWindow(Simulation& s, double now) {
  // Accrues the stretch after the last event, before any blocking is read: with horizon 100 and
  // now 97, 3 more.
  advance(s, s.horizon - now);
  for (const std::uint32_t index : s.requestFifo) {
    takeBlocking(s, index, s.requests[index].blocking);
    countUnfinished(s, s.requests[index].job);
  }
  for (const DeadlineEntry& entry : s.waitingRequests.items) {
    takeBlocking(s, entry.index, blockingOf(s.waitingCohorts, entry.cohort, entry.deadline));
    countUnfinished(s, s.requests[entry.index].job);
  }
  forEachEntry(s.waitingTree, [&s](const WaitingEntry& entry) {
    takeBlocking(s, entry.request, entry.blocking);
    countUnfinished(s, s.requests[entry.request].job);
  });
  for (const std::uint32_t job : s.coreJobs) {
    if (job != kNone) countUnfinished(s, job);
  }
  for (const DeadlineEntry& entry : s.readyQueue.items) countUnfinished(s, entry.index);
  // Only a RequestDone stands for a job inside its section; other queued events are not unfinished
  // work.
  for (const Event& event : s.eventQueue.items) {
    if (event.kind == EventKind::RequestDone) countUnfinished(s, event.job);
  }
  for (const TimedEntry& entry : s.sectionEnds.items) countUnfinished(s, entry.index);
}

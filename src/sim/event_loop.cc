#include "sim/event_loop.h"

#include "sim/core_dispatch.h"
#include "sim/sm_arbitration.h"
#include "sim/trace_sink.h"

namespace {

void accrueBlocking(Simulation& s, double elapsed) {
  if (s.requestFifo.empty() && s.waitingRequests.empty()) return;
  // An idle lowest core blocks every waiting request.
  const bool anyBlocked = s.coreJobs[s.lowestCore] == kNone;
  const double lowestDeadline = anyBlocked ? 0.0 : s.coreDeadline[s.lowestCore];
  for (const std::uint32_t index : s.requestFifo) {
    JobRequest& request = s.requests[index];
    if (anyBlocked || s.jobs[request.job].absoluteDeadline > lowestDeadline) {
      request.blocking += elapsed;
    }
  }
  for (const DeadlineEntry& entry : s.waitingRequests.items) {
    if (anyBlocked || entry.deadline > lowestDeadline) s.requests[entry.index].blocking += elapsed;
  }
}

void handleEvent(Simulation& s, const Event& event) {
  const double t = event.time;
  switch (event.kind) {
    case EventKind::Release: {
      const Job& job = s.jobs[event.job];
      ++s.outcome.releasedJobs;
      if (job.request != kNone) {
        s.requests[job.request].releaseTime = t;
        s.waitingRequests.push({job.absoluteDeadline, job.request});
        arbitrateSms(s, t);
      } else {
        dispatchJob(s, event.job);
      }
      break;
    }
    case EventKind::RequestDone: {
      const JobRequest& request = s.requests[s.jobs[event.job].request];
      s.availableSms += request.grantedSms;
      arbitrateSms(s, t);
      dispatchJob(s, event.job);
      break;
    }
    case EventKind::JobDone:
      if (t > s.jobs[event.job].absoluteDeadline) ++s.outcome.deadlineMisses;
      completeJob(s, event.job);
      break;
    case EventKind::SliceBoundary:
      arbitrateSms(s, t);
      break;
    default:
      consolePrint(*s.console, "Error: Unknown event at time %f\n", t);
      break;
  }
}

// Lets `elapsed` pass without an event: requests accrue blocking, busy cores
// progress. Adding or subtracting a zero changes no value, so instants without
// elapsed time skip the walks.
void advance(Simulation& s, double elapsed) {
  if (elapsed == 0) return;
  accrueBlocking(s, elapsed);
  // Idle cores stay at +infinity.
  double* work = s.coreRemaining.data();
  for (std::uint32_t c = 0; c < s.cores; ++c) work[c] -= elapsed;
}

// Counts a job that has not completed by the horizon: a miss when its
// deadline is not after the horizon.
void countUnfinished(Simulation& s, std::uint32_t job) {
  ++s.outcome.unfinishedJobs;
  if (!(s.jobs[job].absoluteDeadline > s.horizon)) ++s.outcome.deadlineMisses;
}

// The end of the window, `now` being the time of the last handled event: the
// requests still waiting accrue blocking up to the horizon and take part in
// the worst blocking, and every job not completed by then is counted. Such a
// job is in exactly one place: on a core, in readyQueue, with its request in
// requestFifo or waitingRequests, or in a section whose RequestDone lies
// beyond the horizon.
void closeWindow(Simulation& s, double now) {
  advance(s, s.horizon - now);
  double& worst = s.outcome.worstBlocking;
  for (const std::uint32_t index : s.requestFifo) {
    const JobRequest& request = s.requests[index];
    if (request.blocking > worst) worst = request.blocking;
    countUnfinished(s, request.job);
  }
  for (const DeadlineEntry& entry : s.waitingRequests.items) {
    const JobRequest& request = s.requests[entry.index];
    if (request.blocking > worst) worst = request.blocking;
    countUnfinished(s, request.job);
  }
  for (const std::uint32_t job : s.coreJobs) {
    if (job != kNone) countUnfinished(s, job);
  }
  for (const DeadlineEntry& entry : s.readyQueue.items) countUnfinished(s, entry.index);
  for (const Event& event : s.eventQueue.items) {
    if (event.kind == EventKind::RequestDone) countUnfinished(s, event.job);
  }
}

}  // namespace

void runEventLoop(Simulation& s) {
  if (!(s.horizon > 0)) return;
  const std::uint32_t cores = s.cores;
  const double horizon = s.horizon;
  double now = 0.0;
  for (;;) {
    // The next completion: the smallest remaining work of a busy core, the
    // lowest core among equals. Idle cores hold +infinity, which no queued
    // event lies beyond.
    const double* remaining = s.coreRemaining.data();
    std::uint32_t finishingCore = 0;
    double shortest = remaining[0];
    for (std::uint32_t c = 1; c < cores; ++c) {
      if (remaining[c] < shortest) {
        finishingCore = c;
        shortest = remaining[c];
      }
    }
    // A queued event goes before a completion at the same instant. Once the
    // queue is empty, only completions remain.
    Event event;
    if (!s.eventQueue.empty() && !(s.eventQueue.top().time - now > shortest)) {
      if (!(s.eventQueue.top().time <= horizon)) break;
      event = s.eventQueue.top();
      s.eventQueue.pop();
      // The job of the next queued event is read soon; fetch it meanwhile.
      if (!s.eventQueue.empty() && s.eventQueue.top().job != kNone) {
        __builtin_prefetch(&s.jobs[s.eventQueue.top().job]);
      }
    } else {
      // With every core idle the completion lies at +infinity.
      const double completion = now + shortest;
      if (!(completion <= horizon)) break;
      event = {completion, s.coreJobs[finishingCore], EventKind::JobDone};
    }
    advance(s, event.time - now);
    if (s.trace) [[unlikely]]
      traceEvent(*s.trace, event.kind, event.time, event.job);
    handleEvent(s, event);
    ++s.eventsHandled;
    now = event.time;
  }
  closeWindow(s, now);
}

RunOutcome simulate(Simulation& workspace, const std::vector<Task>& tasks, const RunConfig& config,
                    Console& console) {
  setUpSimulation(workspace, tasks, config, console);
  runEventLoop(workspace);
  if (workspace.trace) finishTrace(*workspace.trace, workspace.outcome);
  return workspace.outcome;
}

RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config, Console& console) {
  Simulation simulation;
  return simulate(simulation, tasks, config, console);
}

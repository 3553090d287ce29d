#include "sim/event_loop.h"

#include "sim/core_dispatch.h"
#include "sim/sm_arbitration.h"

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
      if (request.blocking > s.outcome.worstBlocking) s.outcome.worstBlocking = request.blocking;
      s.availableSms += request.grantedSms;
      arbitrateSms(s, t);
      dispatchJob(s, event.job);
      break;
    }
    case EventKind::JobDone:
      if (t > s.jobs[event.job].absoluteDeadline) ++s.outcome.deadlineMisses;
      ++s.completedJobs;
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

}  // namespace

void runEventLoop(Simulation& s) {
  if (!(s.horizon > 0)) return;
  const std::uint32_t cores = s.cores;
  double now = 0.0;
  while (!s.eventQueue.empty()) {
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
    Event event;
    const Event& top = s.eventQueue.top();
    if (top.time - now > shortest) {
      event = {now + shortest, s.coreJobs[finishingCore], EventKind::JobDone};
    } else {
      event = top;
      s.eventQueue.pop();
      // The job of the next queued event is read soon; fetch it meanwhile.
      if (!s.eventQueue.empty() && s.eventQueue.top().job != kNone) {
        __builtin_prefetch(&s.jobs[s.eventQueue.top().job]);
      }
    }
    const double t = event.time;
    const double elapsed = t - now;
    // Adding or subtracting a zero changes no value, so instants without
    // elapsed time skip the walks.
    if (elapsed != 0) {
      accrueBlocking(s, elapsed);
      // Idle cores stay at +infinity.
      double* work = s.coreRemaining.data();
      for (std::uint32_t c = 0; c < cores; ++c) work[c] -= elapsed;
    }
    handleEvent(s, event);
    ++s.eventsHandled;
    if (!(s.horizon > t)) break;
    now = t;
  }
  s.outcome.unfinishedJobs = s.outcome.releasedJobs - s.completedJobs;
}

RunOutcome simulate(Simulation& workspace, const std::vector<Task>& tasks, const RunConfig& config,
                    Console& console) {
  setUpSimulation(workspace, tasks, config, console);
  runEventLoop(workspace);
  return workspace.outcome;
}

RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config, Console& console) {
  Simulation simulation;
  return simulate(simulation, tasks, config, console);
}

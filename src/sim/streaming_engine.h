#ifndef SMSWEEP_SIM_STREAMING_ENGINE_H_
#define SMSWEEP_SIM_STREAMING_ENGINE_H_

#include <vector>

#include "sim/simulation.h"
#include "workload/task.h"

// The streaming engine: the same model of dispatch, SM arbitration and
// outcome as the exact engine, with pending work held only as far as it is
// known. Each task holds its next release, the next slice boundary is
// computed, granted sections wait in a queue of at most H entries, and a job
// holds a reused slot from its release until it completes. A run's storage is
// O(n + M + H + jobs pending at once), whatever the horizon. Releases and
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

// Fills `simulation` for a streaming run (fresh, or used by an earlier run of
// either engine, whose storage is then reused): outcome parameters, M idle
// cores, the policy, every task's first release at 0 and the first slice
// boundary. Throws std::invalid_argument as setUpSimulation does.
void setUpStreaming(Simulation& simulation, const std::vector<Task>& tasks,
                    const RunConfig& config);

// Whether a request waits for SMs (in requestFifo or the waiting tree). A
// slice boundary only arbitrates SMs, which changes nothing while no request
// waits, so boundaries are played only while one does.
bool requestsWait(const Simulation& simulation);

// The event a streaming run handles next when the last one was at `now`:
// its kind, time (+infinity when nothing is left) and, for a completion, the
// core. Only reads the run.
struct StreamingStep {
  EventKind kind = EventKind::JobDone;
  double time = 0.0;
  std::uint32_t core = 0;
};
StreamingStep nextStreamingEvent(const Simulation& simulation, double now);

// The engine's ready store for the model's dispatch (core_dispatch.h): a job
// that leaves its core, or whose section ends, has started and keeps its
// slot; the head of an unstarted range takes a slot as it starts, with its
// task's cost. takeReady gives kNone when no job is ready.
void queueReady(StreamingReady& ready, Simulation& simulation, std::uint32_t job);
std::uint32_t takeReady(StreamingReady& ready, Simulation& simulation);

// Plays a run set up by setUpStreaming.
void runStreaming(Simulation& simulation, const std::vector<Task>& tasks);

#endif  // SMSWEEP_SIM_STREAMING_ENGINE_H_

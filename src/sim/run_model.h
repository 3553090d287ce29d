#ifndef SMSWEEP_SIM_RUN_MODEL_H_
#define SMSWEEP_SIM_RUN_MODEL_H_

#include <cstdint>

#include "sim/core_dispatch.h"
#include "sim/run_tally.h"
#include "sim/simulation.h"
#include "sim/sm_arbitration.h"
#include "sim/trace_sink.h"

// What happens at each kind of event and as time passes, the same in both
// engines: core dispatch (core_dispatch.h), SM arbitration
// (sm_arbitration.h) and the outcome counters. The engines decide only when
// each of these is called and in which order at equal times; the few places
// where they keep pending work in different containers test
// Simulation::engine.

// The next completion: the busy core with the smallest remaining work, the
// lowest core among equals; remaining is +infinity when every core is idle.
struct NextCompletion {
  std::uint32_t core = 0;
  double remaining = 0.0;
};
NextCompletion nextCompletion(const Simulation& simulation);

// Lets `elapsed` pass: requests waiting in requestFifo or waitingRequests
// accrue blocking while their job's deadline is later than that of the job
// on lowestCore (always, when that core is idle), and busy cores progress.
// Adding or subtracting a zero changes no value, so no elapsed time skips
// the walks.
void advance(Simulation& simulation, double elapsed);

// The request of the released `job` starts waiting, with no blocking yet.
void startWaiting(Simulation& simulation, std::uint32_t job);

// The three below take kTraced as dispatchJob does, and the engine's ready
// store (core_dispatch.h).

// Counts a release and starts the request of `job`, if any, waiting: the
// part of releaseJob that does not depend on the ready store.
template <bool kTraced>
bool startRelease(Simulation& simulation, std::uint32_t job, double t);

// A job is released at t: its request starts waiting and SMs are
// arbitrated, or, without a request, it is dispatched to a core.
template <bool kTraced = false, typename Ready>
void releaseJob(Simulation& s, Ready& ready, std::uint32_t job, double t) {
  if (!startRelease<kTraced>(s, job, t)) dispatchJob<kTraced>(s, ready, job);
}

// The critical section of `job` ends at t: its SMs return to the pool, SMs
// are arbitrated, then the job is dispatched with the work left.
template <bool kTraced = false, typename Ready>
void endSection(Simulation& s, Ready& ready, std::uint32_t job, double t) {
  if constexpr (kTraced) traceSectionEnd(*s.trace, job, t);
  s.availableSms += s.requests[s.jobs[job].request].grantedSms;
  arbitrateSms<kTraced>(s, t);
  dispatchJob<kTraced>(s, ready, job);
}

// Under JobOrder::Sequential, at the release of a job of `task`: true when
// the job must wait for its task's previous job (it is then counted among the
// task's waiting jobs, `index` being its job or release index), false when it
// is eligible now.
bool deferRelease(Simulation& simulation, std::uint32_t task, std::uint64_t index);

// Under JobOrder::Sequential, after a job of `task` completed: the index of
// the task's next waiting job, which is eligible now, or nothing (the task
// then has no eligible job).
bool nextEligible(Simulation& simulation, std::uint32_t task, std::uint64_t& index);

// A job of `task` still waiting for its predecessor at the horizon, due at
// `deadline`: released, unfinished, a miss when due by the horizon.
void countWaitingAtHorizon(Simulation& simulation, std::uint32_t task, double deadline);

// `job` completes at t: a miss when t is after its deadline; its core takes
// the next ready job.
template <bool kTraced = false, typename Ready>
void finishJob(Simulation& s, Ready& ready, std::uint32_t job, double t) {
  if constexpr (kTraced) traceCompletion(*s.trace, job, t);
  if (t > s.jobs[job].absoluteDeadline) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) tallyCompletion(s, job, t);
  completeJob<kTraced>(s, ready, job);
}

// A slice starts at t: SMs are arbitrated for it.
template <bool kTraced = false>
void startSlice(Simulation& simulation, double t);

// The end of the window, `now` being the time of the last handled event: the
// requests still waiting accrue blocking up to the horizon and take part in
// the worst blocking, and every job not completed by then is counted, a miss
// when its deadline is not after the horizon. Such a job is in exactly one
// place: on a core, in readyQueue, with its request in requestFifo or
// waiting, or in a section whose end lies beyond the horizon.
void closeWindow(Simulation& simulation, double now);

#endif  // SMSWEEP_SIM_RUN_MODEL_H_

#ifndef SMSWEEP_SIM_EVENT_MODEL_H_
#define SMSWEEP_SIM_EVENT_MODEL_H_

#include <concepts>
#include <cstdint>

#include "sim/core_dispatch.h"
#include "sim/run_tally.h"
#include "sim/simulation.h"
#include "sim/sm_arbitration.h"
#include "sim/trace_sink.h"

namespace smsweep {

// What happens at each kind of event and as time passes, the same in both
// engines: core dispatch (core_dispatch.h), SM arbitration
// (sm_arbitration.h) and the outcome counters. The engines decide only when
// each of these is called and in which order at equal times, and how they
// hold pending work: each has a record of its own (ExactState in
// exact_engine.h, StreamingState in streaming_engine.h) that holds the shared
// Simulation as `model`. The operations of this file take the model and that
// record, their `State`, side by side; EngineState below is what the record
// supplies, checked by the compiler where each engine defines its record.
// These are plain functions found by argument-dependent lookup; the model
// calls nothing else of an engine.

// Stands for any visitor an engine's forEach function is called with.
struct AnyVisit {
  template <typename... Arguments>
  void operator()(Arguments&&...) const {}
};

template <typename State>
concept EngineState = requires(State& state, const State& held, Simulation& model,
                               std::uint32_t job, bool all, double time, double elapsed) {
  // Its ready jobs (core_dispatch.h): kNone from takeReady when none.
  { queueReady(state, model, job) } -> std::same_as<void>;
  { takeReady(state, model) } -> std::same_as<std::uint32_t>;
  // Its waiting requests (sm_arbitration.h): the request of `job` starts
  // waiting; the one to admit next, kNone when none.
  { queueWaiting(state, model, job) } -> std::same_as<void>;
  { noneWaiting(held) } -> std::same_as<bool>;
  { admitWaiting(state, model) } -> std::same_as<std::uint32_t>;
  // Every waiting request accrues `elapsed` when `all`, else those whose
  // job's deadline is later than `time`.
  { accrueWaiting(state, model, all, time, elapsed) } -> std::same_as<void>;
  // visit(deadline, blocking, taskOf) for every waiting request: its job's
  // deadline, the blocking accrued and a callable giving the job's task
  // (asked for only for the task tallies).
  {forEachWaiting(state, model, AnyVisit{})};
  // Its granted sections: the section of `job` ends at `time`.
  { queueSectionEnd(state, model, time, job) } -> std::same_as<void>;
  // visit(job) for every job the engine holds that closeWindow counts and
  // that is neither on a core nor a request: ready jobs and jobs in a
  // section.
  {forEachHeldJob(held, AnyVisit{})};
  // The release and task of a job, for the task tallies.
  { originOf(held, job) } -> std::same_as<const SlotOrigin&>;
  // The shared state the model's operations change.
  { state.model } -> std::same_as<Simulation&>;
};

// The next completion: the busy core with the smallest remaining work, the
// lowest core among equals; remaining is +infinity when every core is idle.
struct NextCompletion {
  std::uint32_t core = 0;
  double remaining = 0.0;
};
NextCompletion nextCompletion(const Simulation& simulation);

// Lets `elapsed` pass: requests waiting in requestFifo or with the engine
// accrue blocking while their job's deadline is later than that of the job
// on lowestCore (always, when that core is idle), and busy cores progress.
// Adding or subtracting a zero changes no value, so no elapsed time skips
// the walks.
template <typename State>
void advance(Simulation& s, State& engine, double elapsed) {
  if (elapsed == 0) return;
  if (!s.requestFifo.empty() || !noneWaiting(engine)) {
    // An idle lowest core blocks every waiting request.
    const bool anyBlocked = s.coreJobs[s.lowestCore] == kNone;
    const double lowestDeadline = anyBlocked ? 0.0 : s.coreDeadline[s.lowestCore];
    for (const std::uint32_t index : s.requestFifo) {
      JobRequest& request = s.requests[index];
      if (anyBlocked || s.jobs[request.job].absoluteDeadline > lowestDeadline) {
        request.blocking += elapsed;
      }
    }
    if (!noneWaiting(engine)) accrueWaiting(engine, s, anyBlocked, lowestDeadline, elapsed);
  }
  // Idle cores stay at +infinity.
  double* work = s.coreRemaining.data();
  for (std::uint32_t c = 0; c < s.cores; ++c) work[c] -= elapsed;
}

// The operations below take kTraced as dispatchJob does, and the engine's
// own state.

// Counts a release and starts the request of `job`, if any, waiting: the
// part of releaseJob that does not depend on the ready store. True when the
// job has a request.
template <bool kTraced, typename State>
bool startRelease(Simulation& s, State& engine, std::uint32_t job, double t) {
  if constexpr (kTraced) traceRelease(*s.trace, job, t);
  ++s.outcome.releasedJobs;
  if (!s.outcome.tasks.empty()) tallyRelease(s, originOf(engine, job).task);
  if (s.jobs[job].request == kNone) return false;
  queueWaiting(engine, s, job);
  arbitrateSms<kTraced>(s, engine, t);
  return true;
}

// A job is released at t: its request starts waiting and SMs are
// arbitrated, or, without a request, it is dispatched to a core.
template <bool kTraced = false, typename State>
void releaseJob(Simulation& s, State& engine, std::uint32_t job, double t) {
  if (!startRelease<kTraced>(s, engine, job, t)) dispatchJob<kTraced>(s, engine, job);
}

// The critical section of `job` ends at t: its SMs return to the pool, SMs
// are arbitrated, then the job is dispatched with the work left.
template <bool kTraced = false, typename State>
void endSection(Simulation& s, State& engine, std::uint32_t job, double t) {
  if constexpr (kTraced) traceSectionEnd(*s.trace, job, t);
  s.availableSms += s.requests[s.jobs[job].request].grantedSms;
  arbitrateSms<kTraced>(s, engine, t);
  dispatchJob<kTraced>(s, engine, job);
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
template <bool kTraced = false, typename State>
void finishJob(Simulation& s, State& engine, std::uint32_t job, double t) {
  if constexpr (kTraced) traceCompletion(*s.trace, job, t);
  const double deadline = s.jobs[job].absoluteDeadline;
  if (t > deadline) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) tallyCompletion(s, originOf(engine, job), deadline, t);
  completeJob<kTraced>(s, engine, job);
}

// A slice starts at t: SMs are arbitrated for it.
template <bool kTraced = false, typename State>
void startSlice(Simulation& s, State& engine, double t) {
  if constexpr (kTraced) traceSliceStart(*s.trace, t);
  arbitrateSms<kTraced>(s, engine, t);
}

// A job due at `deadline`, not completed by the horizon: unfinished, a miss
// when its deadline is not after the horizon. taskOf() gives its task, asked
// for only for the task tallies.
template <typename TaskOf>
void countUnfinishedAt(Simulation& s, double deadline, TaskOf taskOf) {
  ++s.outcome.unfinishedJobs;
  if (!(deadline > s.horizon)) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) tallyUnfinished(s, taskOf(), deadline);
}

// `job`, not completed by the horizon (see countUnfinishedAt).
template <typename State>
void countUnfinished(Simulation& s, const State& engine, std::uint32_t job) {
  countUnfinishedAt(s, s.jobs[job].absoluteDeadline,
                    [&engine, job] { return originOf(engine, job).task; });
}

// A request still waiting at the horizon with `blocking` accrued, its job
// due at `deadline`, takes part in the worst blocking, and its job is
// unfinished (taskOf as for countUnfinishedAt).
template <typename TaskOf>
void closeRequest(Simulation& s, double deadline, double blocking, TaskOf taskOf) {
  if (blocking > s.outcome.worstBlocking) s.outcome.worstBlocking = blocking;
  if (!s.outcome.tasks.empty()) tallyBlocking(s, taskOf(), blocking);
  countUnfinishedAt(s, deadline, taskOf);
}

// The end of the window, `now` being the time of the last handled event: the
// requests still waiting accrue blocking up to the horizon and take part in
// the worst blocking, and every job not completed by then is counted, a miss
// when its deadline is not after the horizon. Such a job is in exactly one
// place: on a core, in readyQueue, with its request in requestFifo or
// waiting, or in a section whose end lies beyond the horizon.
template <typename State>
void closeWindow(Simulation& s, State& engine, double now) {
  advance(s, engine, s.horizon - now);
  for (const std::uint32_t index : s.requestFifo) {
    const std::uint32_t job = s.requests[index].job;
    closeRequest(s, s.jobs[job].absoluteDeadline, s.requests[index].blocking,
                 [&engine, job] { return originOf(engine, job).task; });
  }
  forEachWaiting(engine, s, [&s](double deadline, double blocking, auto taskOf) {
    closeRequest(s, deadline, blocking, taskOf);
  });
  for (const std::uint32_t job : s.coreJobs) {
    if (job != kNone) countUnfinished(s, engine, job);
  }
  forEachHeldJob(engine, [&s, &engine](std::uint32_t job) { countUnfinished(s, engine, job); });
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_EVENT_MODEL_H_

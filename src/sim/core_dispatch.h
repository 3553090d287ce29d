#ifndef SMSWEEP_SIM_CORE_DISPATCH_H_
#define SMSWEEP_SIM_CORE_DISPATCH_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/simulation.h"
#include "sim/trace_sink.h"

namespace smsweep {

// Global preemptive earliest-deadline-first placement of ready jobs on the
// M cores. Tie rules:
//  - a ready job whose absolute deadline equals that of the lowest-priority
//    running job does not preempt it; it waits with the ready jobs;
//  - among idle cores the lowest index is used; among running jobs sharing
//    the latest deadline, the one on the lowest-indexed core is preempted;
//  - among ready jobs of equal deadline, the engine's ready store decides:
//    the heap's tie order in the exact engine (exact_engine.h); in the
//    streaming engine the earlier release, then the lower task index, goes
//    first (streaming_ready.h).
// After every call the ready store is non-empty only when every core is
// busy, and no ready job has an earlier deadline than a running one.
//
// The ready store is the engine's own state (a type `State`, see
// event_model.h), which supplies
//   void queueReady(State&, Simulation&, std::uint32_t job)
//   std::uint32_t takeReady(State&, Simulation&)  // first in its order, or kNone
// and the operations below call nothing else of it.

// The first idle core in index order; when every core is busy, the core whose
// job has the latest absolute deadline, the lowest index among equals. 0 for
// an empty table. coreDeadline holds the deadline of each busy core's job.
std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<double>& coreDeadline);

// Whether a job of absolute `deadline` that becomes ready now waits with the
// ready jobs rather than taking core lowestCore.
inline bool waitsForCore(const Simulation& s, double deadline) {
  const std::uint32_t core = s.lowestCore;
  return s.coreJobs[core] != kNone && !(s.coreDeadline[core] > deadline);
}

// kTraced (here and in the model's other operations): the run records a
// trace through Simulation::trace; the untraced instantiations, which every
// other run uses, hold no trace code at all.

template <bool kTraced>
void putOnCore(Simulation& s, std::uint32_t core, std::uint32_t job) {
  Job& placed = s.jobs[job];
  s.coreJobs[core] = job;
  s.coreRemaining[core] = placed.remaining;
  s.coreDeadline[core] = placed.absoluteDeadline;
  placed.core = static_cast<std::int32_t>(core);
  if constexpr (kTraced) traceJobOnCore(*s.trace, core, job, placed.remaining);
}

// Takes the job off `core`, with its remaining work.
template <bool kTraced>
void takeOffCore(Simulation& s, std::uint32_t core) {
  Job& leaving = s.jobs[s.coreJobs[core]];
  leaving.remaining = s.coreRemaining[core];
  leaving.core = -1;
  if constexpr (kTraced) traceJobOffCore(*s.trace, core, leaving.remaining);
}

// Places `job`, which has just become ready: on core lowestCore when that core
// is idle or runs a job with a strictly later deadline (which is preempted and
// queued with its remaining work), else with the engine's ready jobs.
template <bool kTraced = false, typename State>
void dispatchJob(Simulation& s, State& engine, std::uint32_t job) {
  const std::uint32_t core = s.lowestCore;
  const std::uint32_t running = s.coreJobs[core];
  if (running != kNone) {
    if (!(s.coreDeadline[core] > s.jobs[job].absoluteDeadline)) {
      queueReady(engine, s, job);
      return;
    }
    takeOffCore<kTraced>(s, core);
    queueReady(engine, s, running);
  }
  putOnCore<kTraced>(s, core, job);
  s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
}

// `job` has completed on its core: the core takes the engine's first ready
// job, if any, without a deadline comparison, or becomes idle.
template <bool kTraced = false, typename State>
void completeJob(Simulation& s, State& engine, std::uint32_t job) {
  const auto core = static_cast<std::uint32_t>(s.jobs[job].core);
  takeOffCore<kTraced>(s, core);
  const std::uint32_t next = takeReady(engine, s);
  const std::uint32_t lowest = s.lowestCore;
  if (next == kNone) {
    s.coreJobs[core] = kNone;
    s.coreRemaining[core] = std::numeric_limits<double>::infinity();
    // The first idle core: this one, or an idle one before it.
    s.lowestCore = s.coreJobs[lowest] == kNone && lowest < core ? lowest : core;
    return;
  }
  putOnCore<kTraced>(s, core, next);
  // Every core was busy (a job was ready), and the new job's deadline is
  // not earlier than any other running one's. Unless this core held the
  // latest deadline, the latest is now here alone, or shared with the
  // previous lowest core, and the lower index of the two goes first.
  if (lowest != core) {
    const double latest = s.coreDeadline[lowest];
    const double placed = s.coreDeadline[core];
    if (placed > latest || (placed == latest && core < lowest)) s.lowestCore = core;
    return;
  }
  s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_CORE_DISPATCH_H_

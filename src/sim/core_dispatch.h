#ifndef SMSWEEP_SIM_CORE_DISPATCH_H_
#define SMSWEEP_SIM_CORE_DISPATCH_H_

#include <cstdint>
#include <vector>

#include "sim/simulation.h"

// Global preemptive earliest-deadline-first placement of ready jobs on the
// M cores. Tie rules:
//  - a ready job whose absolute deadline equals that of the lowest-priority
//    running job does not preempt it; it waits in readyQueue;
//  - among idle cores the lowest index is used; among running jobs sharing
//    the latest deadline, the one on the lowest-indexed core is preempted;
//  - among queued jobs of equal deadline, the heap's tie order decides in
//    the exact engine; in the streaming engine the earlier release, then the
//    lower task index, goes first.
// After every call readyQueue is non-empty only when every core is busy, and
// no queued job has an earlier deadline than a running one.

// The first idle core in index order; when every core is busy, the core whose
// job has the latest absolute deadline, the lowest index among equals. 0 for
// an empty table. coreDeadline holds the deadline of each busy core's job.
std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<double>& coreDeadline);

// kTraced (here and in the model's other operations): the run records a
// trace through Simulation::trace; the untraced instantiations, which every
// other run uses, hold no trace code at all.

// Places `job`, which has just become ready: on core lowestCore when that core
// is idle or runs a job with a strictly later deadline (which is preempted and
// queued with its remaining work), else into readyQueue.
template <bool kTraced = false>
void dispatchJob(Simulation& simulation, std::uint32_t job);

// `job` has completed on its core: the core takes the top of readyQueue, if
// any, without a deadline comparison, or becomes idle.
template <bool kTraced = false>
void completeJob(Simulation& simulation, std::uint32_t job);

#endif  // SMSWEEP_SIM_CORE_DISPATCH_H_

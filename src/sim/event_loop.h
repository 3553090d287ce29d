#ifndef SMSWEEP_SIM_EVENT_LOOP_H_
#define SMSWEEP_SIM_EVENT_LOOP_H_

#include <vector>

#include "sim/run_outcome.h"
#include "sim/simulation.h"
#include "workload/task.h"

// The exact engine: every job of the horizon and its Release event, and every
// slice boundary, are created at set-up (setUpSimulation) and leave one event
// heap, whose fixed procedures order equal times; stored results rely on
// that order. This file owns only how its time advances; what each event
// does is the shared model (run_model.h).
//
// Plays a set-up Simulation over its window [0, horizon]. Each iteration takes
// the earlier of the queued top event and the next completion of a running
// job (smallest remaining work, lowest core among equals); a queued event at
// the same instant as a completion goes first. Waiting requests accrue
// blocking while their job's deadline is later than that of the job on
// lowestCore (or that core is idle); busy cores progress; then the event is
// handled. Every event up to and including the horizon is handled, none
// after it. Once the queue is empty, running and ready jobs go on completing
// up to the horizon; no SMs are granted then. At the horizon, the jobs not
// completed are counted (a miss when their deadline is not after the
// horizon) and the requests still waiting take part in the worst blocking.
void runEventLoop(Simulation& simulation);

// Fills `simulation` (fresh, or used by an earlier run, whose storage is then
// reused) for the exact engine: resetSimulation, then
// every job of the horizon with its Release event (task by task, each task's
// jobs in release order), then the slice boundaries in time order.
// Throws as resetSimulation does.
void setUpSimulation(Simulation& simulation, const std::vector<Task>& tasks,
                     const RunConfig& config);

#endif  // SMSWEEP_SIM_EVENT_LOOP_H_

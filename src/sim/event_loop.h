#ifndef SMSWEEP_SIM_EVENT_LOOP_H_
#define SMSWEEP_SIM_EVENT_LOOP_H_

#include <vector>

#include "common/console.h"
#include "sim/run_outcome.h"
#include "sim/simulation.h"
#include "workload/task.h"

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

// One whole run: set-up, loop, outcome. Draws no random numbers, so equal
// inputs give equal outcomes. `tasks` is only read and may be shared by runs
// on other threads. The unknown-event message goes to `console`.
RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config, Console& console);

// The same in `workspace`, whose storage is kept for the next run: a thread
// that makes many runs then allocates and faults in memory only for the first.
RunOutcome simulate(Simulation& workspace, const std::vector<Task>& tasks, const RunConfig& config,
                    Console& console);

#endif  // SMSWEEP_SIM_EVENT_LOOP_H_

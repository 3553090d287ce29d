#ifndef SMSWEEP_SIM_SIMULATE_H_
#define SMSWEEP_SIM_SIMULATE_H_

#include <vector>

#include "sim/run_outcome.h"
#include "sim/simulation.h"
#include "workload/task.h"

// One whole run with the engine that config.engine names: set-up, loop,
// outcome. Draws no random numbers, so equal inputs give equal outcomes.
// `tasks` is only read and may be shared by runs on other threads.
RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config);

// The same in `workspace`, whose storage is kept for the next run: a thread
// that makes many runs then allocates and faults in memory only for the
// first. A workspace may serve runs of either engine.
RunOutcome simulate(Simulation& workspace, const std::vector<Task>& tasks, const RunConfig& config);

#endif  // SMSWEEP_SIM_SIMULATE_H_

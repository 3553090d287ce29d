#ifndef SMSWEEP_SIM_RUN_TALLY_H_
#define SMSWEEP_SIM_RUN_TALLY_H_

#include <cstdint>

#include "sim/simulation.h"

// The task tallies (outcome.tasks), kept only when a run was asked for them;
// callers test that first. Each counts for the task of its job as the
// outcome counts for the run.
void tallyRelease(Simulation& simulation, std::uint32_t job);
void tallyCompletion(Simulation& simulation, std::uint32_t job, double t);
void tallyBlocking(Simulation& simulation, std::uint32_t job, double blocking);
// A job of `task` not completed by the horizon, due at `deadline`.
void tallyUnfinished(Simulation& simulation, std::uint32_t task, double deadline);

// The release and task of `job`: its slot's origin in the streaming engine,
// its own in the exact engine (kept only for task tallies).
const SlotOrigin& originOf(const Simulation& simulation, std::uint32_t job);

#endif  // SMSWEEP_SIM_RUN_TALLY_H_

#ifndef SMSWEEP_SIM_RUN_TALLY_H_
#define SMSWEEP_SIM_RUN_TALLY_H_

#include <cstdint>

#include "sim/simulation.h"

namespace smsweep {

// The task tallies (outcome.tasks), kept only when a run was asked for them;
// callers test that first. Each counts for its task as the outcome counts for
// the run.
void tallyRelease(Simulation& simulation, std::uint32_t task);
// A job released as `origin` says, due at `deadline`, completes at t.
void tallyCompletion(Simulation& simulation, const SlotOrigin& origin, double deadline, double t);
void tallyBlocking(Simulation& simulation, std::uint32_t task, double blocking);
// A job of `task` not completed by the horizon, due at `deadline`.
void tallyUnfinished(Simulation& simulation, std::uint32_t task, double deadline);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_RUN_TALLY_H_

#ifndef SMSWEEP_SIM_SIMULATE_H_
#define SMSWEEP_SIM_SIMULATE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/run_outcome.h"
#include "sim/simulation.h"
#include "workload/task.h"

namespace smsweep {

// The storage of the runs a thread makes one after another, kept for the
// next run: each engine's record. A run uses its engine's; the other stays
// as it was. Used by one thread at a time.
class SimulationWorkspace {
 public:
  SimulationWorkspace();
  ~SimulationWorkspace();
  SimulationWorkspace(const SimulationWorkspace&) = delete;
  SimulationWorkspace& operator=(const SimulationWorkspace&) = delete;

 private:
  friend RunOutcome simulate(SimulationWorkspace& workspace, const std::vector<Task>& tasks,
                             const RunConfig& config);
  friend std::uint64_t heldBytes(const SimulationWorkspace& workspace);

  struct Records;  // the engines' records (simulate.cc)
  std::unique_ptr<Records> records_;
};

// One whole run with the engine that config.engine names: set-up, loop,
// outcome. Draws no random numbers, so equal inputs give equal outcomes.
// `tasks` is only read and may be shared by runs on other threads.
RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config);

// The same in `workspace`, whose storage is kept for the next run: a thread
// that makes many runs then allocates and faults in memory only for the
// first. A workspace may serve runs of either engine.
RunOutcome simulate(SimulationWorkspace& workspace, const std::vector<Task>& tasks,
                    const RunConfig& config);

// Bytes of storage `workspace` holds (reserved, whether used or not).
std::uint64_t heldBytes(const SimulationWorkspace& workspace);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_SIMULATE_H_

#include "sim/simulate.h"

#include "sim/trace_sink.h"

namespace smsweep {

RunOutcome simulate(SimulationWorkspace& workspace, const std::vector<Task>& tasks,
                    const RunConfig& config) {
  Simulation* s = nullptr;
  switch (config.engine) {
    case Engine::Exact:
      setUpExact(workspace.exact, tasks, config);
      runEventLoop(workspace.exact);
      s = &workspace.exact.model;
      break;
    case Engine::Streaming:
      setUpStreaming(workspace.streaming, tasks, config);
      runStreaming(workspace.streaming, tasks);
      s = &workspace.streaming.model;
      break;
  }
  if (s->trace) finishTrace(*s->trace, s->outcome);
  return s->outcome;
}

RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config) {
  SimulationWorkspace workspace;
  return simulate(workspace, tasks, config);
}

std::uint64_t heldBytes(const SimulationWorkspace& workspace) {
  return heldBytes(workspace.exact) + heldBytes(workspace.streaming);
}

}  // namespace smsweep

#include "sim/simulate.h"

#include "sim/trace_sink.h"

RunOutcome simulate(SimulationWorkspace& workspace, const std::vector<Task>& tasks,
                    const RunConfig& config) {
  Simulation& s = workspace.model;
  switch (config.engine) {
    case Engine::Exact:
      setUpSimulation(s, workspace.exact, tasks, config);
      runEventLoop(s, workspace.exact);
      break;
    case Engine::Streaming:
      setUpStreaming(s, workspace.streaming, tasks, config);
      runStreaming(s, workspace.streaming, tasks);
      break;
  }
  if (s.trace) finishTrace(*s.trace, s.outcome);
  return s.outcome;
}

RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config) {
  SimulationWorkspace workspace;
  return simulate(workspace, tasks, config);
}

std::uint64_t heldBytes(const SimulationWorkspace& workspace) {
  return heldBytes(workspace.model) + heldBytes(workspace.exact) + heldBytes(workspace.streaming);
}

/*
 * Runs one simulation by pairing the chosen engine's set-up with its loop on the same workspace.
 * The set-up has to come first, since the loop works on the state it prepares.
 */
#include "sim/simulate.h"

#include "sim/event_loop.h"
#include "sim/streaming_engine.h"
#include "sim/trace_sink.h"

RunOutcome simulate(Simulation& workspace, const std::vector<Task>& tasks,
                    const RunConfig& config) {
  switch (config.engine) {
    case Engine::Exact:
      setUpSimulation(workspace, tasks, config);
      runEventLoop(workspace);
      break;
    case Engine::Streaming:
      setUpStreaming(workspace, tasks, config);
      runStreaming(workspace, tasks);
      break;
  }
  if (workspace.trace) finishTrace(*workspace.trace, workspace.outcome);
  // Returned as a copy, so the workspace can be set up again.
  return workspace.outcome;
}

RunOutcome simulate(const std::vector<Task>& tasks, const RunConfig& config) {
  Simulation simulation;
  return simulate(simulation, tasks, config);
}

/*
 * Plays one run by setting up the chosen engine's record, running its loop and returning a copy of
 * the outcome left in that record's model. Set-up has to come first, because the record may still
 * hold the previous run.
 */
#include "sim/simulate.h"

#include "sim/exact_engine.h"
#include "sim/streaming_engine.h"
#include "sim/trace_sink.h"

namespace smsweep {

struct SimulationWorkspace::Records {
  ExactState exact;
  StreamingState streaming;
};

SimulationWorkspace::SimulationWorkspace() : records_(std::make_unique<Records>()) {}
// Defined here because unique_ptr can delete Records only where the type is complete.
SimulationWorkspace::~SimulationWorkspace() = default;

RunOutcome simulate(SimulationWorkspace& workspace, const std::vector<Task>& tasks,
                    const RunConfig& config) {
  SimulationWorkspace::Records& records = *workspace.records_;
  Simulation* s = nullptr;
  switch (config.engine) {
    case Engine::Exact:
      setUpExact(records.exact, tasks, config);
      s = &records.exact.model;
      // Set-up stays outside the try, so its exceptions reach the caller; an outgrown loop instead
      // returns its partial counts with outgrewBytes set.
      try {
        runEventLoop(records.exact);
      } catch (const RunOutgrewMemory& grown) {
        s->outcome.outgrewBytes = grown.bytes;
      }
      break;
    case Engine::Streaming:
      setUpStreaming(records.streaming, tasks, config);
      s = &records.streaming.model;
      try {
        runStreaming(records.streaming, tasks);
      } catch (const RunOutgrewMemory& grown) {
        s->outcome.outgrewBytes = grown.bytes;
      }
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
  return heldBytes(workspace.records_->exact) + heldBytes(workspace.records_->streaming);
}

}  // namespace smsweep

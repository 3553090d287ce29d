/*
 * Builds a context on the heap from copies of the parameters and tasks, so that later lock-request
 * draws write to the context's own task set, not the source.
 */
#include "sweep/experiment_context.h"

namespace smsweep {

std::unique_ptr<ExperimentContext> makeExperimentContext(const TaskSet& source,
                                                         const SweepParameters& parameters,
                                                         std::uint32_t engineSeed) {
  auto context = std::make_unique<ExperimentContext>();
  context->parameters = parameters;
  seed(context->requestEngine, engineSeed);
  copyFrom(context->taskSet, source);
  return context;
}

}  // namespace smsweep

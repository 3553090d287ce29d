/*
 * Turns the scanned options into typed settings, with a default wherever an option is absent or
 * its name is not found. The three readers leave the options unchanged; resolveSeed alone writes
 * to them.
 */
#include "cli/option_settings.h"

#include "sim/engine.h"
#include "sim/job_order.h"
#include "workload/random_engine.h"

namespace smsweep {

SweepParameters sweepParameters(const ProgramOptions& options) {
  SweepParameters parameters;
  parameters.hMin = options.hMin;
  parameters.hMax = options.hMax;
  parameters.hStep = options.hStep;
  parameters.theta = {options.thetaMin, options.thetaMax, options.thetaStep};
  parameters.lockProbability = options.lockProbability;
  parameters.cores = options.cores;
  // Exactly 1 turns the columns on; any other value leaves them off.
  parameters.columns.jobs = options.jobs == 1;
  parameters.taskStats = options.taskStatsPath.has_value();
  // The lookup gives null for a name it does not know, so it is tested before the dereference; the
  // order SweepParameters starts with then stays.
  if (options.jobOrder && findJobOrder(*options.jobOrder) != nullptr) {
    parameters.jobOrder = findJobOrder(*options.jobOrder)->order;
  }
  if (options.requestDraw && findRequestDraw(*options.requestDraw) != nullptr) {
    parameters.requestDraw = findRequestDraw(*options.requestDraw)->draw;
  }
  parameters.engine = options.engine.value_or(kDefaultEngine);
  return parameters;
}

GeneratorKind generatorKind(const ProgramOptions& options) {
  if (!options.generator) return GeneratorKind::Capped;
  return generatorKindNamed(*options.generator).value_or(GeneratorKind::Capped);
}

TaskCountDraw taskCountDraw(const ProgramOptions& options) {
  if (!options.taskCount || findTaskCountDraw(*options.taskCount) == nullptr) {
    return TaskCountDraw::PerGroup;
  }
  return findTaskCountDraw(*options.taskCount)->draw;
}

std::uint32_t resolveSeed(ProgramOptions& options) {
  // A seed already present is kept, so a second call returns the same number.
  if (!options.seed) options.seed = randomSeed();
  return *options.seed;
}

}  // namespace smsweep

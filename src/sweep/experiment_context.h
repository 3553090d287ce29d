#ifndef SMSWEEP_SWEEP_EXPERIMENT_CONTEXT_H_
#define SMSWEEP_SWEEP_EXPERIMENT_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/results_file.h"
#include "ranges/value_range.h"
#include "sim/engine.h"
#include "sim/job_order.h"
#include "sim/run_outcome.h"
#include "sweep/request_draw.h"
#include "workload/random_engine.h"
#include "workload/task_set.h"

namespace smsweep {

// The H x Theta ranges of a sweep and what every run of it shares.
struct SweepParameters {
  std::uint32_t hMin = 0;
  std::uint32_t hMax = 0;
  std::uint32_t hStep = 0;
  DecimalRange theta;            // ms: -Tmin, -Tmax and -Tstep (thetaValues)
  double lockProbability = 0.0;  // drawn for every task, at every H unless requestDraw is Common
  RequestDraw requestDraw = RequestDraw::PerH;
  std::uint32_t cores = 0;  // M
  OptionalColumns columns;  // the column groups of its rows
  bool taskStats = false;   // runs tally every task; rows point at the tallies
  JobOrder jobOrder = JobOrder::Independent;
  Engine engine = Engine::Exact;
};

// The H values of a sweep.
inline CountRange hRange(const SweepParameters& p) { return {p.hMin, p.hMax, p.hStep}; }

// Everything the study of one task set needs.
//
// Thread rules: the context is built, swept and destroyed by one thread (the
// sweep thread), which alone draws lock requests into taskSet and uses
// `requestEngine`. The runs of an H read a copy of taskSet made for that H (see
// runSweep), so the sweep thread may draw the next H's meanwhile; their
// outcomes go to slots of their own (configuration_sweep.cc), not here.
struct ExperimentContext {
  SweepParameters parameters;
  RandomEngine requestEngine;  // all lock-request draws of this task set
  TaskSet taskSet;             // owned copies; their lock requests are the current H's

  ExperimentContext() = default;
  ExperimentContext(const ExperimentContext&) = delete;
  ExperimentContext& operator=(const ExperimentContext&) = delete;
};

// A context holding copies of source's tasks (without lock requests), whose
// requestEngine is seeded with `engineSeed`.
std::unique_ptr<ExperimentContext> makeExperimentContext(const TaskSet& source,
                                                         const SweepParameters& parameters,
                                                         std::uint32_t engineSeed);

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_EXPERIMENT_CONTEXT_H_

#ifndef SMSWEEP_TESTS_SUPPORT_BUILDERS_H_
#define SMSWEEP_TESTS_SUPPORT_BUILDERS_H_

#include <cstdint>
#include <vector>

#include "batch/batch_driver.h"
#include "sim/simulation.h"
#include "sweep/experiment_context.h"
#include "workload/task.h"
#include "workload/task_set.h"

namespace smsweep {

// Tasks, task sets, run configurations and sweep and batch settings for
// tests. Times are in ms.

// A task; a non-empty `durations` table (index = SMs) gives it a lock request.
Task makeTask(double cost, double period, double deadline, std::vector<double> durations = {});

// A task with deadline equal to its period and no lock request.
Task periodicTask(double cost, double period);

// A task set of `tasks` in order, with their total utilisation.
TaskSet taskSetOf(const std::vector<Task>& tasks);

RunConfig runConfig(std::uint32_t sms, std::uint32_t cores, double theta, double horizon,
                    SmPolicy policy = SmPolicy::SmlpPolicy, Engine engine = Engine::Exact);

// Both engines, for behaviour that does not depend on their tie orders.
inline constexpr Engine kEngines[] = {Engine::Exact, Engine::Streaming};

const char* engineName(Engine engine);

// A range of values not typed: each takes the shortest decimal of its double.
DecimalRange untypedRange(double min, double max, double step);

// `text` read as the command line reads a range decimal; fails the test (and
// gives 0) when it is not one.
TypedDecimal typedAs(const char* text);

SweepParameters makeSweepParameters(std::uint32_t hMin, std::uint32_t hMax, std::uint32_t hStep,
                                    double thetaMin, double thetaMax, double thetaStep,
                                    double lockProbability, std::uint32_t cores = 2);

// One utilisation, one core count, one period pair and one group of five
// task sets, each swept over 2 H x 2 Theta within a 2000 ms horizon.
BatchSettings smallBatchSettings();

// smallBatchSettings over utilisations 0.5 and 0.3 and M 1 and 2 with sets
// of up to 8 tasks: four groups, one per (utilisation, M), with five sets.
BatchSettings fourGroupBatchSettings();

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_BUILDERS_H_

#ifndef SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_
#define SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_

#include <cstdint>
#include <vector>

#include "workload/random_engine.h"
#include "workload/task_set.h"

// Parameters of one random task set for a component of `cores` cores:
// UUniFast utilisation shares of targetUtilization (per core), whole-number
// periods drawn log-uniformly from [periodMin, periodMax], deadline = period.
struct TaskSetGenerator {
  std::uint32_t cores = 0;
  double periodMin = 0.0;  // ms
  double periodMax = 0.0;  // ms
  std::uint32_t taskCount = 0;
  double targetUtilization = 0.0;
};

// UUniFast: n - 1 canonical draws r[1..n-1]; S[n] = u, S[0] = 0,
// S[i] = r[i]^(1/i) * S[i+1] for i = n-1 down to 1; share[i] = S[i+1] - S[i].
std::vector<double> drawUtilizations(RandomEngine& engine, std::uint32_t n, double u);

// Draws the shares, then one period per task in order; a task's cost is
// cores * share * period, capped at its period. Consumes 2(n-1) + 2n words.
TaskSet generateTaskSet(const TaskSetGenerator& generator, RandomEngine& engine);

// Bytes generateTaskSet holds at once for `taskCount` tasks: the draws and
// sums of the shares, the shares and the tasks.
double generationBytes(std::uint64_t taskCount);

#endif  // SMSWEEP_WORKLOAD_TASK_SET_GENERATOR_H_

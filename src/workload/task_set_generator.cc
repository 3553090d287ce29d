#include "workload/task_set_generator.h"

#include <cmath>

std::vector<double> drawUtilizations(RandomEngine& engine, std::uint32_t n, double u) {
  if (n == 0) return {};
  // r[i] for i = 1..n-1, drawn in index order; r[0] is unused.
  std::vector<double> r(n);
  for (std::uint32_t i = 1; i < n; ++i) r[i] = canonical(engine);
  // sums[i] is the sum of the first i shares.
  std::vector<double> sums(n + 1);
  sums[n] = u;
  sums[0] = 0.0;
  for (std::uint32_t i = n - 1; i >= 1; --i) {
    sums[i] = std::pow(r[i], 1.0 / static_cast<double>(i)) * sums[i + 1];
  }
  std::vector<double> shares(n);
  for (std::uint32_t i = 0; i < n; ++i) shares[i] = sums[i + 1] - sums[i];
  return shares;
}

TaskSet generateTaskSet(const TaskSetGenerator& generator, RandomEngine& engine) {
  const std::vector<double> shares =
      drawUtilizations(engine, generator.taskCount, generator.targetUtilization);
  const double cores = static_cast<double>(generator.cores);
  TaskSet taskSet;
  taskSet.tasks.reserve(shares.size());
  for (double share : shares) {
    const double lo = std::log10(generator.periodMin);
    const double hi = std::log10(generator.periodMax + 1.0);
    const double period = std::floor(std::pow(10.0, uniformReal(engine, lo, hi)));
    const double demand = (cores * share) * period;
    // The smaller of the two; demand on a tie or when it is not a number.
    const double cost = period < demand ? period : demand;
    addTask(taskSet, Task{cost, period, period, std::nullopt});
  }
  return taskSet;
}

double generationBytes(std::uint64_t taskCount) {
  return static_cast<double>(taskCount) * (3 * sizeof(double) + sizeof(Task));
}

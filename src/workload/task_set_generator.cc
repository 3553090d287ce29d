/*
 * Builds random periodic task sets: a vector of utilisations comes first, then one period per
 * task, and their product gives the cost. generateTaskSet calls drawTaskUtilizations, which
 * refuses an unreachable total and then hands over to the routine of the chosen kind. Capped and
 * Discard share the same UUniFast draw and differ in what happens to an element above 1. All draws
 * come from the caller's engine, so their order is part of the result.
 */
#include "workload/task_set_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "workload/rand_fixed_sum.h"

namespace smsweep {

std::optional<GeneratorKind> generatorKindNamed(std::string_view name) {
  for (const GeneratorKindRow& row : kGeneratorKinds) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

std::string_view generatorKindName(GeneratorKind kind) {
  for (const GeneratorKindRow& row : kGeneratorKinds) {
    if (row.kind == kind) return row.name;
  }
  return {};
}

std::vector<double> drawUtilizations(RandomEngine& engine, std::uint32_t n, double u) {
  if (n == 0) return {};
  // r[i] for i = 1..n-1, drawn in index order; r[0] is unused.
  std::vector<double> r(n);
  for (std::uint32_t i = 1; i < n; ++i) r[i] = canonical(engine);
  // sums[i] is the sum of the first i shares.
  std::vector<double> sums(n + 1);
  sums[n] = u;
  sums[0] = 0.0;
  // Runs downwards because each sum is a random fraction of the next larger one. With n = 2, u =
  // 0.8 and r[1] = 0.25, sums[1] is 0.2 and the shares are 0.2 and 0.6. For n = 1 the loop is
  // skipped and the single share is u.
  for (std::uint32_t i = n - 1; i >= 1; --i) {
    sums[i] = std::pow(r[i], 1.0 / static_cast<double>(i)) * sums[i + 1];
  }
  std::vector<double> shares(n);
  for (std::uint32_t i = 0; i < n; ++i) shares[i] = sums[i + 1] - sums[i];
  return shares;
}

namespace {

std::string describeTotal(const TaskSetGenerator& g, double total) {
  char text[160];
  std::snprintf(text, sizeof text, "%u utilisations of at most 1 summing to %f (m %u x u %f)",
                g.taskCount, total, g.cores, g.targetUtilization);
  return text;
}

std::vector<double> cappedUtilizations(const TaskSetGenerator& g, RandomEngine& engine) {
  std::vector<double> shares = drawUtilizations(engine, g.taskCount, g.targetUtilization);
  const double cores = static_cast<double>(g.cores);
  // Elements above 1 are left in here: discardUtilizations has to see them, and for Capped the
  // limit is applied to the cost in generateTaskSet.
  for (double& share : shares) share = cores * share;
  return shares;
}

std::vector<double> discardUtilizations(const TaskSetGenerator& g, RandomEngine& engine) {
  // The bound is inclusive, since the first draw is not a redraw; hence the + 1 in the message.
  for (std::uint32_t draw = 0; draw <= kDiscardRedraws; ++draw) {
    std::vector<double> utilizations = cappedUtilizations(g, engine);
    if (std::all_of(utilizations.begin(), utilizations.end(), [](double x) { return x <= 1.0; })) {
      return utilizations;
    }
  }
  throw GenerationRefused("-generator discard drew no " +
                          describeTotal(g, g.cores * g.targetUtilization) + " in " +
                          std::to_string(kDiscardRedraws + 1) + " draws");
}

}  // namespace

std::vector<double> drawTaskUtilizations(const TaskSetGenerator& g, RandomEngine& engine) {
  const double total = g.cores * g.targetUtilization;
  // Written as a negated <= so that a total that is not a number is refused as well. With 4 cores
  // at 0.9 the total is 3.6, which 3 tasks cannot reach and 4 can. Capped is exempt because it may
  // fall short.
  if (g.kind != GeneratorKind::Capped && !(total <= g.taskCount)) {
    throw GenerationRefused("-generator " + std::string(generatorKindName(g.kind)) +
                            " cannot draw " + describeTotal(g, total) +
                            ": the total exceeds the task count");
  }
  switch (g.kind) {
    case GeneratorKind::Capped:
      return cappedUtilizations(g, engine);
    case GeneratorKind::Discard:
      return discardUtilizations(g, engine);
    case GeneratorKind::RandFixedSum:
      return randFixedSum(engine, g.taskCount, total);
  }
  return {};
}

TaskSet generateTaskSet(const TaskSetGenerator& generator, RandomEngine& engine) {
  const std::vector<double> utilizations = drawTaskUtilizations(generator, engine);
  const double granularity = generator.periodGranularity;
  TaskSet taskSet;
  taskSet.tasks.reserve(utilizations.size());
  for (double utilization : utilizations) {
    const double lo = std::log10(generator.periodMin);
    // The + 1 gives the longest period its share under the floor below: with periodMax = 100,
    // draws from 100 up to 101 become 100.
    const double hi = std::log10(generator.periodMax + 1.0);
    double period = std::floor(std::pow(10.0, uniformReal(engine, lo, hi)));
    if (generator.periodGranularity > 1) {
      // With granularity 10, a period of 57 becomes 50, while 7 would floor to 0 and is raised to
      // 10; addTask divides by the period.
      period = std::max(granularity, std::floor(period / granularity) * granularity);
    }
    const double demand = utilization * period;
    // The smaller of the two; demand on a tie or when it is not a number.
    const double cost = period < demand ? period : demand;
    // addTask sums cost / period, so a capped task counts as 1: utilisation 1.3 at period 100
    // gives demand 130 but cost 100.
    addTask(taskSet, Task{cost, period, period, std::nullopt});
  }
  return taskSet;
}

double generationBytes(std::uint64_t taskCount, GeneratorKind kind) {
  // Converted before multiplying, so a huge count gives a large estimate instead of wrapping.
  const double tasks = static_cast<double>(taskCount) * sizeof(Task);
  if (kind == GeneratorKind::RandFixedSum) return tasks + randFixedSumBytes(taskCount);
  return tasks + static_cast<double>(taskCount) * 3 * sizeof(double);
}

}  // namespace smsweep

/*
 * Folds a task set's truncated periods into a hyperperiod and derives from it the time a run
 * simulates and the message texts about it; job counts and the fractional-period test read the
 * periods directly. An empty optional stands for a value that cannot be represented, and
 * runHorizon replaces it with the bound when there is one.
 */
#include "workload/hyperperiod.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace smsweep {

std::optional<std::uint64_t> lcm64(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  std::uint64_t result;
  // Dividing before multiplying means only a result that itself exceeds 64 bits overflows: 4 and 6
  // give (4 / 2) * 6 = 12. The zero check above keeps gcd(0, 0) = 0 from being a divisor.
  if (__builtin_mul_overflow(a / std::gcd(a, b), b, &result)) return std::nullopt;
  return result;
}

std::optional<std::uint64_t> hyperperiod(const TaskSet& taskSet) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  std::vector<std::uint64_t> periods;
  periods.reserve(taskSet.tasks.size());
  bool hasZero = false;
  for (const Task& task : taskSet.tasks) {
    if (!std::isfinite(task.period)) return std::nullopt;
    const double magnitude = std::fabs(std::trunc(task.period));
    // Must precede the cast, which is undefined for a double outside the 64-bit range.
    if (magnitude >= kTwoTo64) return std::nullopt;
    periods.push_back(static_cast<std::uint64_t>(magnitude));
    hasZero = hasZero || periods.back() == 0;
  }
  // The least common multiple with 0 is 0, even when the other periods alone
  // would not fit.
  if (hasZero) return 0;
  std::uint64_t h = 1;
  for (std::uint64_t period : periods) {
    const std::optional<std::uint64_t> next = lcm64(h, period);
    if (!next) return std::nullopt;
    h = *next;
  }
  return h;
}

std::optional<double> runHorizon(const TaskSet& taskSet, std::optional<double> bound) {
  const std::optional<std::uint64_t> hyper = hyperperiod(taskSet);
  // With a bound there is always a horizon: an overflowing hyperperiod yields the bound itself, a
  // shorter one wins over it.
  if (bound) return hyper ? std::min(static_cast<double>(*hyper), *bound) : *bound;
  if (!hyper || *hyper > kLongestWholeHyperperiod) return std::nullopt;
  return static_cast<double>(*hyper);
}

std::string describeHyperperiod(const TaskSet& taskSet) {
  const std::optional<std::uint64_t> hyper = hyperperiod(taskSet);
  if (!hyper) return "overflows 64 bits";
  return "is " + std::to_string(*hyper) + " ms";
}

std::string beyondWholeRun(const TaskSet& taskSet) {
  return describeHyperperiod(taskSet) + ", longer than the " +
         std::to_string(kLongestWholeHyperperiod) + " ms a run simulates whole";
}

double jobsWithin(const TaskSet& taskSet, double horizon) {
  // Written as a negation so that a NaN horizon also gives 0.
  if (!(horizon > 0)) return 0.0;
  double jobs = 0.0;
  // A job released before the horizon counts even if its period ends later: horizon 25 with
  // periods 10 and 4 gives 3 + 7 = 10.
  for (const Task& task : taskSet.tasks) jobs += std::max(1.0, std::ceil(horizon / task.period));
  return jobs;
}

bool hasFractionalPeriod(const TaskSet& taskSet) {
  // An infinite period equals its own truncation and does not count; a NaN one does.
  return std::any_of(taskSet.tasks.begin(), taskSet.tasks.end(),
                     [](const Task& task) { return task.period != std::trunc(task.period); });
}

}  // namespace smsweep

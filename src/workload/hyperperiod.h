#ifndef SMSWEEP_WORKLOAD_HYPERPERIOD_H_
#define SMSWEEP_WORKLOAD_HYPERPERIOD_H_

#include <cstdint>
#include <optional>
#include <string>

#include "workload/task_set.h"

namespace smsweep {

// Least common multiple of a and b; empty when it does not fit in 64 bits.
// lcm64(x, 0) and lcm64(0, x) are 0.
std::optional<std::uint64_t> lcm64(std::uint64_t a, std::uint64_t b);

// The exact least common multiple, in ms, of the integer parts of the
// periods (truncated toward zero, taken by magnitude), folded in list order
// from 1. An empty set gives 1. Empty when a period is not finite or its
// magnitude is not below 2^64; otherwise a period whose integer part is 0
// gives 0, wherever it stands; otherwise empty when the value does not fit
// in 64 bits.
std::optional<std::uint64_t> hyperperiod(const TaskSet& taskSet);

// Longest hyperperiod, in ms, that is simulated whole without a bound.
inline constexpr std::uint64_t kLongestWholeHyperperiod = 2147483647;

// The time every run of a task set simulates: its hyperperiod, bounded by
// `bound` when given. Empty when there is no bound and the hyperperiod
// exceeds kLongestWholeHyperperiod or 64 bits.
std::optional<double> runHorizon(const TaskSet& taskSet, std::optional<double> bound);

// Why runHorizon gave nothing, for messages: "is N ms" or "overflows 64 bits".
std::string describeHyperperiod(const TaskSet& taskSet);

// Jobs the tasks release in [0, horizon), from the quotients horizon /
// period, one at least per task; 0 when the horizon is not positive. No
// release is walked, so any horizon costs the same.
double jobsWithin(const TaskSet& taskSet, double horizon);

// Why runHorizon gives nothing for `taskSet` without a bound, for messages:
// the hyperperiod (describeHyperperiod) and the limit it passes, "is N ms,
// longer than the ... ms a run simulates whole".
std::string beyondWholeRun(const TaskSet& taskSet);

// Whether a period is not a whole number of ms, so that the hyperperiod,
// folded from the integer parts, is not a common multiple of the periods.
bool hasFractionalPeriod(const TaskSet& taskSet);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_HYPERPERIOD_H_

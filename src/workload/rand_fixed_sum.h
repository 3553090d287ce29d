#ifndef SMSWEEP_WORKLOAD_RAND_FIXED_SUM_H_
#define SMSWEEP_WORKLOAD_RAND_FIXED_SUM_H_

#include <cstdint>
#include <vector>

#include "workload/random_engine.h"

namespace smsweep {

// Stafford's randfixedsum: n values drawn uniformly from the set of vectors
// in [0, 1]^n whose elements sum to `total` (0 <= total <= n; the caller
// checks). The set is the slice P(m, t) = {x in [0, 1]^m : sum x = t} with
// m = n, t = total. A point uniform in P(m, t) is drawn as a point uniform in
// one of the cones that join the centre (t/m, ..., t/m) to the facets of
// P(m, t); the facets where one coordinate is 0 are copies of P(m - 1, t), those
// where it is 1 copies of P(m - 1, t - 1), so the draw recurses on m - 1
// coordinates. A cone's volume is its height times its facet's volume over
// m - 1; the heights are t/m and 1 - t/m, and the facet volumes the
// Irwin-Hall density V(m - 1, .) at t and t - 1, whose values at every
// t = total - c (c whole) come from the recurrence
//   V(k, x) = (x V(k - 1, x) + (k - x) V(k - 1, x - 1)) / (k - 1),
// a sum of non-negative terms. Takes 4(n - 1) words for the cones and their
// depths, then n - 1 uniformInt draws for a uniform shuffle of the elements
// (none for n <= 1). Holds about n^2 / 2 doubles while it draws.
std::vector<double> randFixedSum(RandomEngine& engine, std::uint32_t n, double total);

// Bytes randFixedSum holds at once for n values.
double randFixedSumBytes(std::uint64_t n);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_RAND_FIXED_SUM_H_

#ifndef SMSWEEP_TESTS_SUPPORT_DISTRIBUTION_CHECKS_H_
#define SMSWEEP_TESTS_SUPPORT_DISTRIBUTION_CHECKS_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace smsweep {

// Statistical checks of drawn values against known distributions.

// The Kolmogorov-Smirnov statistic sup |F_n(x) - cdf(x)| of `samples`
// (sorted in place) against `cdf`.
double ksStatistic(std::vector<double>& samples, const std::function<double(double)>& cdf);

// The bound that the KS statistic of `count` samples of the right
// distribution exceeds with probability 0.001: 1.95 / sqrt(count).
double ksBound(std::size_t count);

// The distribution function at x of one element of a vector drawn uniformly
// from {x in [0, 1]^n : sum x = total}, n >= 2: the element's density is
// V(n - 1, total - x) / V(n, total) for the Irwin-Hall density V, so its
// distribution function is (F(n - 1, total) - F(n - 1, total - x)) / V(n,
// total) with F the Irwin-Hall distribution function. Closed-form sums with
// alternating signs, accurate for the small n tests use.
double sliceMarginalCdf(std::uint32_t n, double total, double x);

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_DISTRIBUTION_CHECKS_H_

/*
 * Measures how far samples lie from a distribution, and computes one such distribution exactly
 * from Irwin-Hall sums built on the helpers below.
 */
#include "support/distribution_checks.h"

#include <algorithm>
#include <cmath>

namespace smsweep {

double ksStatistic(std::vector<double>& samples, const std::function<double(double)>& cdf) {
  std::sort(samples.begin(), samples.end());
  const double count = static_cast<double>(samples.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double expected = cdf(samples[i]);
    // The empirical distribution jumps at each sample from i / count to (i + 1) / count, so the
    // gap is taken on both sides. With two samples and cdf 0.5 at the first, the gaps are 0.5 and
    // 0.
    largest = std::max(largest, std::max(expected - static_cast<double>(i) / count,
                                         static_cast<double>(i + 1) / count - expected));
  }
  return largest;
}

double ksBound(std::size_t count) { return 1.95 / std::sqrt(static_cast<double>(count)); }

namespace {

double binomial(std::uint32_t n, std::uint32_t k) {
  double value = 1.0;
  // Multiplying before dividing keeps each step a whole number: C(4, 2) goes 1, 3, 6.
  for (std::uint32_t i = 1; i <= k; ++i) value = value * (n - k + i) / i;
  return value;
}

double factorial(std::uint32_t n) {
  double value = 1.0;
  for (std::uint32_t i = 2; i <= n; ++i) value *= i;
  return value;
}

// sum over i <= t of (-1)^i C(k, i) (t - i)^power.
double alternatingSum(std::uint32_t k, double t, std::uint32_t power) {
  if (t <= 0.0) return 0.0;
  if (t >= k) t = k;
  double sum = 0.0;
  for (std::uint32_t i = 0; i <= k && i < t; ++i) {
    sum += (i % 2 == 0 ? 1.0 : -1.0) * binomial(k, i) * std::pow(t - i, power);
  }
  return sum;
}

double irwinHallCdf(std::uint32_t k, double t) {
  if (t >= k) return 1.0;
  return alternatingSum(k, t, k) / factorial(k);
}

double irwinHallDensity(std::uint32_t k, double t) {
  if (t <= 0.0 || t >= k) return 0.0;
  return alternatingSum(k, t, k - 1) / factorial(k - 1);
}

}  // namespace

double sliceMarginalCdf(std::uint32_t n, double total, double x) {
  x = std::clamp(x, 0.0, 1.0);
  // The density divides, so `total` must lie strictly between 0 and n. For n = 2, total = 1, x =
  // 0.25 this gives (1 - 0.75) / 1 = 0.25.
  return (irwinHallCdf(n - 1, total) - irwinHallCdf(n - 1, total - x)) / irwinHallDensity(n, total);
}

}  // namespace smsweep

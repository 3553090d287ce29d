#include "workload/rand_fixed_sum.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace smsweep {

namespace {

// densities[k - 1][c] is V(k, total - c) for k = 1 .. n - 1 and c = 0 .. n - k,
// each row scaled so that its largest value is 1: the draw only compares
// values of one row, and unscaled rows would underflow, V(k, .) being of the
// order of 1 / (k - 1)!. V(1, x) is 1 on (0, 1] and 0 elsewhere; the choice of
// the closed end matters only for a whole total and leaves every V(k, .) with
// k >= 2 as it is. Outside (0, k) every V(k, .) is exactly 0.
std::vector<std::vector<double>> irwinHallRows(std::uint32_t n, double total) {
  std::vector<std::vector<double>> densities(n - 1);
  std::vector<double>& first = densities[0];
  first.resize(n);
  for (std::uint32_t c = 0; c < n; ++c) {
    const double x = total - c;
    first[c] = x > 0.0 && x <= 1.0 ? 1.0 : 0.0;
  }
  for (std::uint32_t k = 2; k < n; ++k) {
    const std::vector<double>& previous = densities[k - 2];
    std::vector<double>& row = densities[k - 1];
    row.resize(n - k + 1);
    double largest = 0.0;
    for (std::uint32_t c = 0; c <= n - k; ++c) {
      const double x = total - c;
      // The division by k - 1 is left out: it scales the whole row.
      row[c] = x * previous[c] + (k - x) * previous[c + 1];
      largest = std::max(largest, row[c]);
    }
    if (largest > 0.0) {
      for (double& value : row) value /= largest;
    }
  }
  return densities;
}

}  // namespace

std::vector<double> randFixedSum(RandomEngine& engine, std::uint32_t n, double total) {
  if (n == 0) return {};
  if (n == 1) return {total};
  const std::vector<std::vector<double>> densities = irwinHallRows(n, total);
  std::vector<double> values(n);
  // The point drawn so far is `offset + scale * y`, y the point still to be
  // drawn in P(m, t) on the last m coordinates.
  double offset = 0.0;
  double scale = 1.0;
  double t = total;
  std::uint32_t ones = 0;  // facets x = 1 chosen so far; t = total - ones
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t m = n - i;
    const std::vector<double>& row = densities[m - 2];  // V(m - 1, .)
    const double atZero = t * row[ones];                // cones over facets x = 0
    const double atOne = (m - t) * row[ones + 1];       // cones over facets x = 1
    const double pick = canonical(engine);
    const double depth = canonical(engine);
    // Both weights are 0 only where the walk has (almost) no chance to be;
    // the facet that keeps t - x within [0, m - 1] is then taken.
    const bool one = atZero + atOne > 0.0 ? pick * (atZero + atOne) < atOne : 2.0 * t > m;
    // A cone of dimension m - 1 is filled uniformly with its apex's weight
    // 1 - u, u = depth^(1 / (m - 1)).
    const double u = std::pow(depth, 1.0 / static_cast<double>(m - 1));
    offset += scale * (1.0 - u) * t / m;
    scale *= u;
    values[i] = std::min(1.0, offset + (one ? scale : 0.0));
    if (one) {
      t -= 1.0;
      ++ones;
    }
  }
  values[n - 1] = std::clamp(offset + scale * t, 0.0, 1.0);
  // The cones' facets were taken on the coordinates in order; a uniform
  // shuffle makes the choice of coordinate uniform as well.
  for (std::uint32_t i = n - 1; i >= 1; --i) {
    const auto j = static_cast<std::uint32_t>(uniformInt(engine, 0, static_cast<std::int32_t>(i)));
    std::swap(values[i], values[j]);
  }
  return values;
}

double randFixedSumBytes(std::uint64_t n) {
  const double count = static_cast<double>(n);
  return (count * count / 2.0 + 2.0 * count) * sizeof(double) + count * sizeof(std::vector<double>);
}

}  // namespace smsweep

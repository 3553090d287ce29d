#include "sim/time_grid.h"

#include <cmath>

namespace smsweep {

namespace {

__extension__ typedef unsigned __int128 Wide;

int bitWidth(Wide n) {
  const auto high = static_cast<std::uint64_t>(n >> 64);
  const auto low = static_cast<std::uint64_t>(n);
  if (high != 0) return 128 - __builtin_clzll(high);
  return low != 0 ? 64 - __builtin_clzll(low) : 0;
}

// n / d rounded once to the nearest double (ties to even), n > 0, d > 0.
// The quotient is formed in integers with 57 to 59 significant bits and a
// sticky bit for any remainder, so the one conversion to double rounds as
// the exact quotient would.
double roundedQuotient(Wide n, std::uint64_t d) {
  const int shift = 58 + bitWidth(d) - bitWidth(n);
  Wide quotient;
  bool inexact;
  if (shift >= 0) {
    const Wide scaled = n << shift;
    quotient = scaled / d;
    inexact = scaled % d != 0;
  } else {
    const Wide whole = n / d;
    quotient = whole >> -shift;
    inexact = n % d != 0 || (whole & ((Wide{1} << -shift) - 1)) != 0;
  }
  const auto bits = static_cast<std::uint64_t>(quotient) | (inexact ? 1u : 0u);
  return std::ldexp(static_cast<double>(bits), -shift);
}

std::uint64_t powerOfTen(int scale) {
  std::uint64_t power = 1;
  for (int i = 0; i < scale; ++i) power *= 10;
  return power;
}

// The grid index nearest to `x` / step, clamped to [0, kLastIndex]; within
// a few of the index sought for every x the grid can reach.
std::uint64_t estimateIndex(const TimeGrid& grid, double x) {
  const double estimate = std::ceil(x / grid.step);
  if (!(estimate > 0)) return 0;
  if (!(estimate < static_cast<double>(kLastIndex))) return kLastIndex;
  return static_cast<std::uint64_t>(estimate);
}

// The first index k in [0, kLastIndex] at which the monotone predicate
// `reached` holds, searched from an estimate; kLastIndex when none does.
template <typename Reached>
std::uint64_t firstIndex(std::uint64_t k, Reached reached) {
  while (k > 0 && reached(k - 1)) --k;
  while (k < kLastIndex && !reached(k)) ++k;
  return k;
}

}  // namespace

TimeGrid decimalGrid(double step, std::uint64_t units, int scale) {
  return TimeGrid{step, units, powerOfTen(scale), (std::uint64_t{1} << 53) / units};
}

double roundedGridTime(const TimeGrid& grid, std::uint64_t k) {
  return roundedQuotient(Wide{k} * grid.units, grid.divisor);
}

std::uint64_t gridIndexAtOrAfter(const TimeGrid& grid, double t) {
  if (!(t > 0)) return 0;
  return firstIndex(estimateIndex(grid, t),
                    [&grid, t](std::uint64_t k) { return !(gridTime(grid, k) < t); });
}

std::uint64_t gridIndexAfter(const TimeGrid& grid, double now, double gap) {
  return firstIndex(estimateIndex(grid, now + gap), [&grid, now, gap](std::uint64_t k) {
    return !(gridTime(grid, k) - now < gap);
  });
}

}  // namespace smsweep

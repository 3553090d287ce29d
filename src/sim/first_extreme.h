#ifndef SMSWEEP_SIM_FIRST_EXTREME_H_
#define SMSWEEP_SIM_FIRST_EXTREME_H_

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace smsweep {

// The smallest (kLargest false) or largest of `count` values (count at
// least 1, none NaN) and the first index holding it: the lowest index among
// equal values. The next completion is the first core with the least
// remaining work; with every core busy, the core a ready job competes for is
// the first with the latest deadline.
struct FirstExtreme {
  std::uint32_t index = 0;
  double value = 0.0;
};

// Inlined by force into the loops that call it once per event, where a
// count known at compile time unrolls it.
template <bool kLargest>
[[gnu::always_inline]] inline FirstExtreme firstExtreme(const double* values, std::uint32_t count) {
#ifdef __SSE2__
  if (count >= 5 && count <= 64) {
    // The extreme by pairs, then the first index holding it: the answer of
    // the walk below, without its chain of dependent steps. Up to four
    // values the walk's chain is the shorter one (measured on the grid of
    // bench/engine_compare.sh: 5-15% at four cores, 15-20% lost with the
    // walk at eight).
    const auto pick = [](__m128d a, __m128d b) {
      return kLargest ? _mm_max_pd(a, b) : _mm_min_pd(a, b);
    };
    __m128d best = _mm_loadu_pd(values);
    std::uint32_t c = 2;
    for (; c + 2 <= count; c += 2) best = pick(best, _mm_loadu_pd(values + c));
    best = pick(best, _mm_unpackhi_pd(best, best));
    double value = _mm_cvtsd_f64(best);
    if (c < count && (kLargest ? values[c] > value : values[c] < value)) value = values[c];
    const __m128d wanted = _mm_set1_pd(value);
    std::uint64_t equal = 0;
    for (c = 0; c + 2 <= count; c += 2) {
      const auto pair = static_cast<std::uint64_t>(
          _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(values + c), wanted)));
      equal |= pair << c;
    }
    if (c < count && values[c] == value) equal |= std::uint64_t{1} << c;
    if (equal != 0) return {static_cast<std::uint32_t>(__builtin_ctzll(equal)), value};
  }
#endif
  FirstExtreme first{0, values[0]};
  for (std::uint32_t c = 1; c < count; ++c) {
    if (kLargest ? values[c] > first.value : values[c] < first.value) first = {c, values[c]};
  }
  return first;
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_FIRST_EXTREME_H_

#include "sim/core_dispatch.h"

#include "sim/first_extreme.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace smsweep {

namespace {

#ifdef __SSE2__
// lowestCoreScan for 4 to 64 cores, with no branch that depends on a core:
// the idle cores as a bit mask, else the first core with the latest
// deadline (deadlines are never NaN).
std::uint32_t lowestCoreByPairs(const std::uint32_t* jobs, const double* deadlines,
                                std::uint32_t cores) {
  std::uint64_t idle = 0;
  const __m128i none = _mm_set1_epi32(static_cast<int>(kNone));
  std::uint32_t c = 0;
  for (; c + 4 <= cores; c += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(jobs + c));
    const auto bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, none)));
    idle |= static_cast<std::uint64_t>(bits) << c;
  }
  for (; c < cores; ++c) idle |= static_cast<std::uint64_t>(jobs[c] == kNone) << c;
  if (idle != 0) return static_cast<std::uint32_t>(__builtin_ctzll(idle));
  return firstExtreme<true>(deadlines, cores).index;
}
#endif

}  // namespace

std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<double>& coreDeadline) {
  std::uint32_t best = 0;
  const auto cores = static_cast<std::uint32_t>(coreJobs.size());
  if (cores == 0) return 0;
#ifdef __SSE2__
  if (cores >= 4 && cores <= 64)
    return lowestCoreByPairs(coreJobs.data(), coreDeadline.data(), cores);
#endif
  // The best deadline is kept in a register rather than read back through
  // `best`, which would chain every step to the previous one.
  double latest = coreDeadline[0];
  for (std::uint32_t i = 0; i < cores; ++i) {
    if (coreJobs[i] == kNone) return i;
    const double deadline = coreDeadline[i];
    if (deadline > latest) {
      best = i;
      latest = deadline;
    }
  }
  return best;
}

}  // namespace smsweep

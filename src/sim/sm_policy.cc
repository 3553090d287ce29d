/*
 * Chooses a request's SM count, by shortest duration or the whole pool, and proves at compile time
 * that rowOf may index directly.
 */
#include "sim/sm_policy.h"

namespace smsweep {

std::uint32_t smlpPolicy(const double* durations, std::uint32_t available, std::uint32_t) {
  std::uint32_t best = available;
  for (std::uint32_t j = available; j >= 1; --j) {
    // Equal durations move best down: 5, 3, 3 for counts 1 to 3 gives 2.
    if (!(durations[j] > durations[best])) best = j;
  }
  return best;
}

std::uint32_t wholePoolPolicy(const double*, std::uint32_t, std::uint32_t sms) { return sms; }

// The table's rows stand at their enumerators' places.
static_assert([] {
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) {
    if (indexOf(kSmPolicies[i].policy) != i) return false;
  }
  return true;
}());

}  // namespace smsweep

#ifndef SMSWEEP_SIM_SM_POLICY_H_
#define SMSWEEP_SIM_SM_POLICY_H_

#include <cstddef>
#include <cstdint>

namespace smsweep {

// How a lock request's SM count is chosen. The enumerators number the rows of
// kSmPolicies, in the order a sweep runs them and writes their rows.
enum class SmPolicy : std::uint8_t { SmlpPolicy, WholePoolPolicy };

// The SM count a policy grants a request whose section lasts durations[k] ms
// on k SMs (k in 0..H), when `available` of the H = `sms` SMs are free
// (available >= 1). The count must not exceed `available`: the whole pool's
// H qualifies only because under it the pool is either whole or empty.
using ChooseSms = std::uint32_t (*)(const double* durations, std::uint32_t available,
                                    std::uint32_t sms);

// SmlpPolicy: the SM count in 1..available whose duration is smallest; among
// equal smallest durations, the lowest count. 0 when none is available.
std::uint32_t smlpPolicy(const double* durations, std::uint32_t available, std::uint32_t sms = 0);

// WholePoolPolicy: always H, so that the pool is either whole or empty and one
// section runs at a time (granted only when every SM is free).
std::uint32_t wholePoolPolicy(const double* durations, std::uint32_t available, std::uint32_t sms);

struct SmPolicyRow {
  SmPolicy policy;
  int column;             // its value in the SMLP column of a results row
  const char* traceName;  // the name of its runs' process in a trace
  ChooseSms chooseSms;
};

// One row per policy, in enumerator order. A sweep runs every policy for each
// H and Theta, and writes their rows in this order; a trace numbers its runs'
// processes 1, 2, ... in this order.
inline constexpr SmPolicyRow kSmPolicies[] = {
    {SmPolicy::SmlpPolicy, 1, "SMLP 1: SMs chosen per request", smlpPolicy},
    {SmPolicy::WholePoolPolicy, 0, "SMLP 0: whole pool", wholePoolPolicy},
};
inline constexpr std::size_t kSmPolicyCount = sizeof kSmPolicies / sizeof kSmPolicies[0];

constexpr std::size_t indexOf(SmPolicy policy) { return static_cast<std::size_t>(policy); }
constexpr const SmPolicyRow& rowOf(SmPolicy policy) { return kSmPolicies[indexOf(policy)]; }

}  // namespace smsweep

#endif  // SMSWEEP_SIM_SM_POLICY_H_

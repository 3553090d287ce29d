/*
 * Builds the expected rows by walking kSmPolicies, so a policy added to that table gets its row
 * too.
 */
#include "support/policy_rows.h"

#include "sim/sm_policy.h"

namespace smsweep {

std::string rowsOfEveryPolicy(std::string_view before, std::string_view after) {
  std::string rows;
  for (const SmPolicyRow& policy : kSmPolicies) {
    rows.append(before).append(std::to_string(policy.column)).append(after) += '\n';
  }
  return rows;
}

}  // namespace smsweep

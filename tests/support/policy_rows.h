#ifndef SMSWEEP_TESTS_SUPPORT_POLICY_ROWS_H_
#define SMSWEEP_TESTS_SUPPORT_POLICY_ROWS_H_

#include <string>
#include <string_view>

namespace smsweep {

// The rows of one configuration, one per SM policy in kSmPolicies order:
// `before`, the policy's SMLP column value, `after` and a line feed. For runs
// in which no task issues a lock request, where the policies' rows differ in
// that column only.
std::string rowsOfEveryPolicy(std::string_view before, std::string_view after);

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_POLICY_ROWS_H_

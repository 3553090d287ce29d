#include "sim/sm_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace smsweep {

namespace {

// What a results file and a trace show of each policy: recorded files and
// scripts (the plots, the trace checker) read these values.
TEST(SmPolicyTableTest, EachPolicyKeepsItsColumnValueAndTraceName) {
  struct Case {
    SmPolicy policy;
    int column;
    const char* traceName;
  };
  const Case cases[] = {
      {SmPolicy::SmlpPolicy, 1, "SMLP 1: SMs chosen per request"},
      {SmPolicy::WholePoolPolicy, 0, "SMLP 0: whole pool"},
  };
  ASSERT_EQ(kSmPolicyCount, std::size(cases));
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) {
    SCOPED_TRACE(cases[i].traceName);
    // Rows are written in table order: SMLP 1 before SMLP 0.
    EXPECT_EQ(kSmPolicies[i].policy, cases[i].policy);
    EXPECT_EQ(indexOf(cases[i].policy), i);
    EXPECT_EQ(&rowOf(cases[i].policy), &kSmPolicies[i]);
    EXPECT_EQ(kSmPolicies[i].column, cases[i].column);
    EXPECT_EQ(std::string(kSmPolicies[i].traceName), cases[i].traceName);
  }
}

TEST(SmPolicyTableTest, ColumnValuesAndTraceNamesTellPoliciesApart) {
  std::set<int> columns;
  std::set<std::string> names;
  for (const SmPolicyRow& row : kSmPolicies) {
    columns.insert(row.column);
    names.insert(row.traceName);
  }
  EXPECT_EQ(columns.size(), kSmPolicyCount);
  EXPECT_EQ(names.size(), kSmPolicyCount);
}

}  // namespace

}  // namespace smsweep

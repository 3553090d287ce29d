#include "sim/job_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "support/builders.h"
#include "workload/random_engine.h"

namespace smsweep {

namespace {

RunOutcome runInOrder(const std::vector<Task>& tasks, RunConfig config, JobOrder order) {
  config.jobOrder = order;
  config.taskTallies = true;
  return simulate(tasks, config);
}

// Worked by hand on 2 cores, no lock requests, horizon 15 (the hyperperiod):
// A (cost 8, period 5) and B (cost 0.5, period 15).
//   Independent: B runs [0, 0.5]; A's job 0 [0, 8] misses 5; job 1
//   (released 5, d 10) takes the idle core at 5, [5, 13], while job 0 still
//   runs: two jobs of A at once; it misses 10. Job 2 (released 10, d 15)
//   takes the core job 0 left, [10, 18]: unfinished at 15 and due by it, a
//   miss. 4 jobs, 3 misses, 1 unfinished; A's longest response 8.
//   Sequential: job 0 [0, 8] misses; job 1 becomes eligible at 8 and runs
//   [8, 16], one core staying idle: unfinished, due 10, a miss; job 2 waits
//   for it until the horizon: unfinished, due 15, a miss. 4 jobs, 3 misses,
//   2 unfinished.
TEST(JobOrderTest, HandWorkedOverloadOnTwoCores) {
  const std::vector<Task> tasks = {periodicTask(8, 5), periodicTask(0.5, 15)};
  struct Case {
    JobOrder order;
    std::uint64_t misses, unfinished, unfinishedOfA;
  };
  const Case cases[] = {{JobOrder::Independent, 3, 1, 1}, {JobOrder::Sequential, 3, 2, 2}};
  for (const Case& c : cases) {
    for (const Engine engine : kEngines) {
      const std::string label =
          std::string(rowOfJobOrder(c.order).name) + ", " + engineName(engine);
      const RunOutcome outcome =
          runInOrder(tasks, runConfig(1, 2, 0, 15, SmPolicy::SmlpPolicy, engine), c.order);
      EXPECT_EQ(outcome.releasedJobs, 4u) << label;
      EXPECT_EQ(outcome.deadlineMisses, c.misses) << label;
      EXPECT_EQ(outcome.unfinishedJobs, c.unfinished) << label;
      ASSERT_EQ(outcome.tasks.size(), 2u) << label;
      EXPECT_EQ(outcome.tasks[0].jobs, 3u) << label;
      EXPECT_EQ(outcome.tasks[0].misses, 3u) << label;
      EXPECT_EQ(outcome.tasks[0].unfinished, c.unfinishedOfA) << label;
      EXPECT_EQ(outcome.tasks[0].maxResponse, 8.0) << label;
      EXPECT_EQ(outcome.tasks[1].maxResponse, 0.5) << label;
    }
  }
}

// A freed job stands in the ready order as a job released when it became
// eligible: one core, horizon 7, no requests; A (0.5, 4, 6), B (0.5, 3, 3),
// C (3, 2, 4). B runs [0, 0.5], C's job 0 [0.5, 3.5]; C's job 1 (released
// 2, deadline 6) waits for it and becomes eligible at 3.5, after B's job 1
// was released at 3 with the same deadline 6. A's job 0 (released 0,
// deadline 6) runs [3.5, 4], then B's job 1 [4, 4.5], then C's job 1 from
// 4.5, unfinished at 7 and due by then: 1 miss, 5 unfinished of 9 jobs.
// Ordered by its release at 2 instead, C's job 1 would run [4, 7], late,
// and B's job 1 would miss too.
TEST(JobOrderTest, AFreedJobTiesAsAJobReleasedWhenItBecameEligible) {
  const std::vector<Task> tasks = {makeTask(0.5, 4, 6), makeTask(0.5, 3, 3), makeTask(3, 2, 4)};
  for (const Engine engine : kEngines) {
    SCOPED_TRACE(engineName(engine));
    const RunOutcome outcome = runInOrder(
        tasks, runConfig(1, 1, 5, 7, SmPolicy::SmlpPolicy, engine), JobOrder::Sequential);
    EXPECT_EQ(outcome.releasedJobs, 9u);
    EXPECT_EQ(outcome.deadlineMisses, 1u);
    EXPECT_EQ(outcome.unfinishedJobs, 5u);
    ASSERT_EQ(outcome.tasks.size(), 3u);
    EXPECT_EQ(outcome.tasks[1].misses, 0u);
    EXPECT_EQ(outcome.tasks[2].misses, 1u);
  }
}

// A job with a lock request that waits for its predecessor issues the
// request when it becomes eligible: one core, H 1, A alone (period and
// deadline 5, a section of 1 ms on its SM, which its cost includes),
// horizon 12, releases at 0, 5, 10.
//   Cost 4, no overrun: sections [0, 1], [5, 6], [10, 11], runs [1, 4],
//   [6, 9], [11, 14]; the last is unfinished, not due. Both orders alike:
//   0 misses, 1 unfinished, longest response 4.
//   Cost 6: job 0 [0, 1] then [1, 6], late. Independent: job 1's request at
//   5 is granted at once, [5, 6], and it runs [6, 11], late, response 6;
//   job 2: [10, 11], then [11, 16], unfinished, not due. Sequential: job 1
//   becomes eligible at 6, section [6, 7], runs [7, 12], completing at the
//   horizon, late, response 7; job 2 becomes eligible at 12 and is
//   unfinished, not due. Both: 2 misses, 1 unfinished.
TEST(JobOrderTest, AWaitingJobIssuesItsRequestWhenEligible) {
  struct Case {
    double cost;
    JobOrder order;
    std::uint64_t misses;
    double maxResponse;
  };
  const Case cases[] = {
      {4, JobOrder::Independent, 0, 4},
      {4, JobOrder::Sequential, 0, 4},
      {6, JobOrder::Independent, 2, 6},
      {6, JobOrder::Sequential, 2, 7},
  };
  for (const Case& c : cases) {
    const std::vector<Task> tasks = {makeTask(c.cost, 5, 5, {0, 1})};
    for (const Engine engine : kEngines) {
      const std::string label = std::to_string(c.cost) + " " +
                                std::string(rowOfJobOrder(c.order).name) + ", " +
                                engineName(engine);
      const RunOutcome outcome =
          runInOrder(tasks, runConfig(1, 1, 0, 12, SmPolicy::SmlpPolicy, engine), c.order);
      EXPECT_EQ(outcome.releasedJobs, 3u) << label;
      EXPECT_EQ(outcome.deadlineMisses, c.misses) << label;
      EXPECT_EQ(outcome.unfinishedJobs, 1u) << label;
      EXPECT_EQ(outcome.tasks[0].maxResponse, c.maxResponse) << label;
    }
  }
}

// Without an overrun (every job done before its task's next release) the
// orders cannot differ: random light sets with lock requests and
// whole-number periods (ties everywhere), both engines and policies.
TEST(JobOrderTest, WithoutOverrunBothOrdersGiveTheSameOutcome) {
  RandomEngine random;
  seed(random, 31);
  int compared = 0;
  for (int set = 0; set < 60; ++set) {
    const auto cores = static_cast<std::uint32_t>(uniformInt(random, 1, 4));
    const auto count = static_cast<std::uint32_t>(uniformInt(random, 1, 8));
    std::vector<Task> tasks;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto period = static_cast<double>(uniformInt(random, 10, 40));
      const double cost = std::max(1.0, std::round(period * 0.3 * cores / count));
      if (canonical(random) < 0.5) {
        tasks.push_back(makeTask(cost, period, period, {0, 0.5, 0.4, 0.3}));
      } else {
        tasks.push_back(makeTask(cost, period, period));
      }
    }
    for (const Engine engine : kEngines) {
      for (const SmPolicyRow& policy : kSmPolicies) {
        const RunConfig config = runConfig(3, cores, 5, 400, policy.policy, engine);
        const RunOutcome independent = runInOrder(tasks, config, JobOrder::Independent);
        // Only sets whose every job completes by its deadline (so before the
        // next release) have no overrun.
        if (independent.deadlineMisses != 0 || independent.unfinishedJobs != 0) continue;
        const RunOutcome sequential = runInOrder(tasks, config, JobOrder::Sequential);
        const std::string label = "set " + std::to_string(set) + " " + engineName(engine);
        EXPECT_EQ(sequential.deadlineMisses, 0u) << label;
        EXPECT_EQ(sequential.unfinishedJobs, 0u) << label;
        EXPECT_EQ(sequential.releasedJobs, independent.releasedJobs) << label;
        EXPECT_EQ(sequential.worstBlocking, independent.worstBlocking) << label;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
          EXPECT_EQ(sequential.tasks[i].maxResponse, independent.tasks[i].maxResponse) << label;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
}

TEST(JobOrderTest, NamesReadBackToTheirOrders) {
  for (const JobOrderRow& row : kJobOrders) {
    ASSERT_NE(findJobOrder(row.name), nullptr);
    EXPECT_EQ(findJobOrder(row.name)->order, row.order);
    EXPECT_EQ(rowOfJobOrder(row.order).name, row.name);
  }
  EXPECT_EQ(findJobOrder("Sequential"), nullptr);
}

}  // namespace

}  // namespace smsweep

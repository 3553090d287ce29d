#include "sim/task_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "sim/trace_sink.h"
#include "support/builders.h"
#include "workload/random_engine.h"

namespace smsweep {

namespace {

RunOutcome runWithTallies(const std::vector<Task>& tasks, RunConfig config) {
  config.taskTallies = true;
  return simulate(tasks, config);
}

struct Expected {
  std::uint64_t jobs, misses, unfinished;
  double maxResponse, maxBlocking;
};

void expectTallies(const RunOutcome& outcome, const std::vector<Expected>& expected,
                   const std::string& label) {
  ASSERT_EQ(outcome.tasks.size(), expected.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TaskTally& tally = outcome.tasks[i];
    EXPECT_EQ(tally.jobs, expected[i].jobs) << label << " task " << i;
    EXPECT_EQ(tally.misses, expected[i].misses) << label << " task " << i;
    EXPECT_EQ(tally.unfinished, expected[i].unfinished) << label << " task " << i;
    EXPECT_DOUBLE_EQ(tally.maxResponse, expected[i].maxResponse) << label << " task " << i;
    EXPECT_DOUBLE_EQ(tally.maxBlocking, expected[i].maxBlocking) << label << " task " << i;
  }
}

// Worked by hand, on one core without lock requests, both engines:
//   A (cost 2, period 5) and B (cost 4, period 10), horizon 10: A runs
//   [0, 2], B [2, 6]; A's job released at 5 (deadline 10) does not preempt
//   B (deadline 10, equal), and runs [6, 8]. Responses: A 2 and 3, B 6.
//   Horizon 7: A's second job is unfinished, not due by 7, no miss.
//   C (cost 3, period 4) with A on one core, horizon 8: C's job 0 (d 4) runs
//   [0, 3], A's (d 5) [3, 5]; C's job 1 (d 8) [5, 8], completing at the
//   horizon; A's job 1 (released 5, d 10) waits: unfinished, not due.
//   Responses C 3 and 4, A 5. With C's cost 4 instead: C [0, 4], A (d 5)
//   [4, 6], late by 1: a miss; C's job 1 (released 4, d 8) [6, 10]:
//   unfinished at the horizon 8 and due by it, a miss; A's job 1 waits.
TEST(TaskTallyTest, HandWorkedRunsOnOneCore) {
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    double horizon;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"no overrun",
       {periodicTask(2, 5), periodicTask(4, 10)},
       10,
       {{2, 0, 0, 3, 0}, {1, 0, 0, 6, 0}}},
      {"unfinished, not due",
       {periodicTask(2, 5), periodicTask(4, 10)},
       7,
       {{2, 0, 1, 2, 0}, {1, 0, 0, 6, 0}}},
      {"tight, in time",
       {periodicTask(2, 5), periodicTask(3, 4)},
       8,
       {{2, 0, 1, 5, 0}, {2, 0, 0, 4, 0}}},
      {"late and unfinished",
       {periodicTask(2, 5), periodicTask(4, 4)},
       8,
       {{2, 1, 1, 6, 0}, {2, 1, 1, 4, 0}}},
  };
  for (const Case& c : cases) {
    for (const Engine engine : kEngines) {
      const std::string label = std::string(c.name) + ", " + engineName(engine);
      expectTallies(
          runWithTallies(c.tasks, runConfig(1, 1, 0, c.horizon, SmPolicy::SmlpPolicy, engine)),
          c.expected, label);
    }
  }
}

// Two tasks with sections of 3 ms on one SM, one core, no slices: both
// request at 0; A's (deadline 10) is granted [0, 3] while B's (deadline 20)
// waits with the core idle, blocked 3 ms, then is granted [3, 6]. A runs
// [3, 5] (cost 5 less its section), B [6, 8].
TEST(TaskTallyTest, BlockingIsCountedForTheTaskThatWaited) {
  const std::vector<Task> tasks = {makeTask(5, 10, 10, {0, 3}), makeTask(5, 20, 20, {0, 3})};
  for (const Engine engine : kEngines) {
    const RunOutcome outcome =
        runWithTallies(tasks, runConfig(1, 1, 0, 10, SmPolicy::SmlpPolicy, engine));
    expectTallies(outcome, {{1, 0, 0, 5, 0}, {1, 0, 0, 8, 3}}, engineName(engine));
    EXPECT_DOUBLE_EQ(outcome.worstBlocking, 3);
  }
}

// On random overloaded sets with lock requests, whole-number periods (ties
// everywhere) and both policies, the tallies add up to the run's outcome,
// which asking for them leaves as it is; traced runs tally the same.
TEST(TaskTallyTest, TalliesAddUpToTheOutcomeAndChangeNothing) {
  RandomEngine random;
  seed(random, 23);
  std::uint64_t misses = 0;
  std::uint64_t unfinished = 0;
  for (int set = 0; set < 60; ++set) {
    const auto cores = static_cast<std::uint32_t>(uniformInt(random, 1, 4));
    const auto count = static_cast<std::uint32_t>(uniformInt(random, 1, 10));
    const double load = uniformReal(random, 0.5, 1.4) * cores;
    std::vector<Task> tasks;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto period = static_cast<double>(uniformInt(random, 4, 40));
      const double cost = std::max(1.0, std::round(period * load / count));
      if (canonical(random) < 0.5) {
        tasks.push_back(makeTask(cost, period, period, {0, 1.0, 0.75, 0.6}));
      } else {
        tasks.push_back(makeTask(cost, period, period));
      }
    }
    for (const Engine engine : kEngines) {
      for (const SmPolicyRow& policy : kSmPolicies) {
        const RunConfig config = runConfig(3, cores, 2, 300, policy.policy, engine);
        const std::string label = "set " + std::to_string(set) + " " + engineName(engine);
        const RunOutcome plain = simulate(tasks, config);
        const RunOutcome tallied = runWithTallies(tasks, config);
        EXPECT_TRUE(plain.tasks.empty());
        EXPECT_EQ(tallied.deadlineMisses, plain.deadlineMisses) << label;
        EXPECT_EQ(tallied.worstBlocking, plain.worstBlocking) << label;
        TaskTally sum;
        for (const TaskTally& tally : tallied.tasks) {
          sum.jobs += tally.jobs;
          sum.misses += tally.misses;
          sum.unfinished += tally.unfinished;
          sum.maxBlocking = std::max(sum.maxBlocking, tally.maxBlocking);
        }
        EXPECT_EQ(sum.jobs, plain.releasedJobs) << label;
        EXPECT_EQ(sum.misses, plain.deadlineMisses) << label;
        EXPECT_EQ(sum.unfinished, plain.unfinishedJobs) << label;
        EXPECT_EQ(sum.maxBlocking, plain.worstBlocking) << label;
        TraceSink sink;
        RunConfig traced = config;
        traced.trace = &sink;
        const RunOutcome tracedOutcome = runWithTallies(tasks, traced);
        for (std::size_t i = 0; i < tasks.size(); ++i) {
          EXPECT_EQ(tracedOutcome.tasks[i].misses, tallied.tasks[i].misses) << label;
          EXPECT_EQ(tracedOutcome.tasks[i].maxResponse, tallied.tasks[i].maxResponse) << label;
        }
        misses += plain.deadlineMisses;
        unfinished += plain.unfinishedJobs;
      }
    }
  }
  EXPECT_GT(misses, 100u);
  EXPECT_GT(unfinished, 100u);
}

}  // namespace

}  // namespace smsweep

/*
 * Checks what makeExperimentContext builds from a task set, sweep parameters and a seed. The tests
 * read the context's own copies of the tasks and parameters, the total utilisation it sums from
 * cost / period, and its random engine. The engine is checked by drawing from it alongside another
 * one seeded directly, so each draw on one side needs its counterpart on the other.
 */
#include "sweep/experiment_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/builders.h"

namespace smsweep {

namespace {

SweepParameters someParameters() { return makeSweepParameters(1, 8, 2, 0.5, 4.0, 0.5, 0.3, 3); }

void expectSameParameters(const SweepParameters& a, const SweepParameters& b) {
  EXPECT_EQ(a.hMin, b.hMin);
  EXPECT_EQ(a.hMax, b.hMax);
  EXPECT_EQ(a.hStep, b.hStep);
  EXPECT_EQ(a.theta, b.theta);
  EXPECT_EQ(a.lockProbability, b.lockProbability);
  EXPECT_EQ(a.cores, b.cores);
}

TEST(MakeExperimentContextTest, CopiesTheTasksWithoutTheirLockRequests) {
  auto source = std::make_unique<TaskSet>(
      taskSetOf({periodicTask(1.0, 4.0), periodicTask(2.0, 5.0), periodicTask(0.5, 8.0)}));
  // Differs from the period of 5, so a deadline rebuilt from the period would fail below.
  source->tasks[1].deadline = 3.0;
  source->tasks[0].lockRequest = LockRequest{{0.0, 0.7, 0.4}};
  source->tasks[2].lockRequest = LockRequest{{0.0, 0.2}};

  const SweepParameters parameters = someParameters();
  const auto context = makeExperimentContext(*source, parameters, 99);
  // The context shares nothing with its source.
  source->tasks[0].cost = 100.0;
  // Tasks shared with the source would show cost 100 instead of 1, and a reference kept to it
  // would now dangle.
  source.reset();

  expectSameParameters(context->parameters, parameters);
  const std::vector<Task>& tasks = context->taskSet.tasks;
  ASSERT_EQ(tasks.size(), 3u);
  // Cost, period and deadline of each task, in source order.
  const double expected[][3] = {{1.0, 4.0, 4.0}, {2.0, 5.0, 3.0}, {0.5, 8.0, 8.0}};
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(tasks[i].cost, expected[i][0]) << i;
    EXPECT_EQ(tasks[i].period, expected[i][1]) << i;
    EXPECT_EQ(tasks[i].deadline, expected[i][2]) << i;
    EXPECT_FALSE(tasks[i].lockRequest.has_value()) << i;
  }
  EXPECT_EQ(context->taskSet.totalUtilization, 1.0 / 4.0 + 2.0 / 5.0 + 0.5 / 8.0);
}

TEST(MakeExperimentContextTest, SumsUtilisationInListOrder) {
  const TaskSet source = taskSetOf({periodicTask(1.0, 4.0), periodicTask(2.0, 5.0)});
  const auto context = makeExperimentContext(source, someParameters(), 1);
  EXPECT_DOUBLE_EQ(context->taskSet.totalUtilization, 0.65);
  // Stricter than the line above, which lets 0.65 differ by a few units in the last place: this
  // needs the identical double.
  EXPECT_EQ(context->taskSet.totalUtilization, (0.0 + 1.0 / 4.0) + 2.0 / 5.0);
}

TEST(MakeExperimentContextTest, EmptySourceGivesNoTasks) {
  const auto context = makeExperimentContext(TaskSet{}, someParameters(), 1);
  EXPECT_TRUE(context->taskSet.tasks.empty());
  EXPECT_EQ(context->taskSet.totalUtilization, 0.0);
}

TEST(MakeExperimentContextTest, EngineStartsFromTheGivenSeed) {
  // Includes both ends of the 32-bit range, so a seed of 0 must be used as given.
  for (std::uint32_t value : {0u, 1u, 5489u, 4294967295u}) {
    const auto context = makeExperimentContext(TaskSet{}, someParameters(), value);
    RandomEngine fresh;
    seed(fresh, value);
    EXPECT_EQ(canonical(context->requestEngine), canonical(fresh)) << value;
    // A further word after canonical shows that both engines have advanced equally far.
    EXPECT_EQ(nextWord(context->requestEngine), nextWord(fresh)) << value;
  }
  const auto a = makeExperimentContext(TaskSet{}, someParameters(), 11);
  const auto b = makeExperimentContext(TaskSet{}, someParameters(), 12);
  EXPECT_NE(canonical(a->requestEngine), canonical(b->requestEngine));
}

}  // namespace

}  // namespace smsweep

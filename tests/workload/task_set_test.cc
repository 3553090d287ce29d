#include "workload/task_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace smsweep {

namespace {

LockRequest someRequest() { return LockRequest{{0.0, 4.0, 2.5}}; }

TEST(TaskSetTest, AddTaskAppendsAndSumsUtilizationInListOrder) {
  // 1 + 1e-16 rounds back to 1, so the sum depends on the order: in list order
  // it stays 1.0, while the two small terms summed first would tip it over.
  TaskSet set;
  addTask(set, Task{3.0, 3.0, 3.0, std::nullopt});
  addTask(set, Task{1e-16, 1.0, 1.0, std::nullopt});
  addTask(set, Task{2e-16, 2.0, 5.0, someRequest()});
  ASSERT_EQ(set.tasks.size(), 3u);
  EXPECT_EQ(set.tasks[0].cost, 3.0);
  EXPECT_EQ(set.tasks[1].cost, 1e-16);
  EXPECT_EQ(set.tasks[2].deadline, 5.0);
  EXPECT_TRUE(set.tasks[2].lockRequest.has_value());
  EXPECT_EQ(set.totalUtilization, 1.0);
}

TEST(TaskSetTest, CopyFromDropsLockRequestsAndSumsAnew) {
  TaskSet source;
  addTask(source, Task{1.0, 4.0, 3.0, someRequest()});
  addTask(source, Task{2.5, 10.0, 10.0, std::nullopt});
  addTask(source, Task{3.0, 7.0, 6.0, someRequest()});
  const double expectedUtilization = source.totalUtilization;
  source.totalUtilization = 99.0;  // a stale sum must not be carried over

  TaskSet copy;
  addTask(copy, Task{5.0, 5.0, 5.0, someRequest()});  // replaced, not kept
  copyFrom(copy, source);

  ASSERT_EQ(copy.tasks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.tasks[i].cost, source.tasks[i].cost) << i;
    EXPECT_EQ(copy.tasks[i].period, source.tasks[i].period) << i;
    EXPECT_EQ(copy.tasks[i].deadline, source.tasks[i].deadline) << i;
    EXPECT_FALSE(copy.tasks[i].lockRequest.has_value()) << i;
  }
  EXPECT_EQ(copy.totalUtilization, expectedUtilization);
  EXPECT_TRUE(source.tasks[0].lockRequest.has_value());  // the source is untouched
}

TEST(TaskSetTest, CopyFromItselfKeepsTheTasks) {
  TaskSet set;
  addTask(set, Task{1.0, 4.0, 4.0, someRequest()});
  addTask(set, Task{2.0, 8.0, 8.0, std::nullopt});
  const double utilization = set.totalUtilization;
  copyFrom(set, set);
  ASSERT_EQ(set.tasks.size(), 2u);
  EXPECT_EQ(set.tasks[1].period, 8.0);
  EXPECT_FALSE(set.tasks[0].lockRequest.has_value());
  EXPECT_EQ(set.totalUtilization, utilization);
}

}  // namespace

}  // namespace smsweep

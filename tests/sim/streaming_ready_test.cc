#include "sim/streaming_ready.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "support/builders.h"

namespace smsweep {

namespace {

// The plain model of the ready order: every ready job one by one, the first
// found by a walk.
struct PlainReady {
  std::vector<ReadyKey> keys;
};

bool goesFirst(const ReadyKey& a, const ReadyKey& b) {
  return std::tie(a.deadline, a.release, a.task) < std::tie(b.deadline, b.release, b.task);
}

ReadyKey popPlain(PlainReady& plain) {
  const auto first = std::min_element(plain.keys.begin(), plain.keys.end(), goesFirst);
  const ReadyKey key = *first;
  plain.keys.erase(first);
  return key;
}

TEST(StreamingReadyTest, EqualDeadlinesGoByReleaseThenTask) {
  // Deadline 10 for all four: task 2 released at 0 (relative 10), tasks 0
  // and 1 at 5 (relative 5), a started job of task 3 released at 5.
  const std::vector<Task> tasks = {makeTask(1, 20, 5), makeTask(1, 20, 5), makeTask(1, 20, 10),
                                   makeTask(1, 20, 5)};
  StreamingReady ready;
  resetReady(ready, tasks);
  queueUnstarted(ready, 1, 0, 5);
  queueStarted(ready, {10, 5, 3, 7});
  queueUnstarted(ready, 0, 0, 5);
  queueUnstarted(ready, 2, 0, 0);
  std::vector<std::uint32_t> order;
  while (!readyEmpty(ready)) order.push_back(popReady(ready).task);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 0, 1, 3}));
}

// Random releases into ranges and started jobs, popped at random: the same
// keys leave in the same order as from the plain model, and the count at
// the horizon is the plain one.
TEST(StreamingReadyTest, MatchesThePlainOrder) {
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<Task> tasks;
    const int count = 1 + round % 7;
    for (int i = 0; i < count; ++i) {
      // Whole periods and deadlines, so that many keys tie in deadline, and
      // now and then a period of tenths, whose releases are j x period.
      const double period = round % 5 == 4 ? 0.1 * static_cast<double>(1 + random() % 9)
                                           : 1 + static_cast<double>(random() % 6);
      tasks.push_back(makeTask(1, period, 1 + static_cast<double>(random() % 8)));
    }
    StreamingReady ready;
    resetReady(ready, tasks);
    PlainReady plain;
    std::vector<std::uint64_t> releases(tasks.size(), 0);
    std::uint32_t slot = 0;
    for (int step = 0; step < 400; ++step) {
      const auto task = static_cast<std::uint32_t>(random() % tasks.size());
      const std::uint64_t index = releases[task]++;
      const double release = static_cast<double>(index) * tasks[task].period;
      const double deadline = release + tasks[task].deadline;
      if (!hasUnstarted(ready, task) && random() % 3 == 0) {
        // A started job; a task's unstarted jobs are always its latest
        // releases, as in a run, where a job queues behind them.
        queueStarted(ready, {deadline, release, task, slot});
        plain.keys.push_back({deadline, release, task, slot++});
      } else {
        queueUnstarted(ready, task, index, release);
        plain.keys.push_back({deadline, release, task, StreamingReady::kUnstarted});
      }
      while (random() % 2 == 0 && !plain.keys.empty()) {
        const ReadyKey expected = popPlain(plain);
        const ReadyKey got = popReady(ready);
        ASSERT_EQ(got.task, expected.task) << "round " << round << " step " << step;
        ASSERT_EQ(got.release, expected.release);
        ASSERT_EQ(got.deadline, expected.deadline);
        ASSERT_EQ(got.index, expected.index);
      }
    }
    const double horizon = static_cast<double>(releases[0]) * tasks[0].period * 0.6;
    UnstartedCount plainCount;
    for (const ReadyKey& key : plain.keys) {
      if (key.index != StreamingReady::kUnstarted) continue;
      ++plainCount.unfinished;
      if (!(key.deadline > horizon)) ++plainCount.misses;
    }
    const UnstartedCount counted = countUnstarted(ready, horizon);
    EXPECT_EQ(counted.unfinished, plainCount.unfinished) << "round " << round;
    EXPECT_EQ(counted.misses, plainCount.misses) << "round " << round;
  }
}

}  // namespace

}  // namespace smsweep

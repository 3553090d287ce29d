#include "sim/release_wheel.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sim/binary_heap.h"
#include "sim/streaming_engine.h"
#include "sim/time_grid.h"
#include "support/builders.h"

namespace smsweep {

namespace {

TEST(ReleaseWheelTest, FitsOnlyWholePeriodsBelowTheLimit) {
  struct Case {
    const char* name;
    double period;
    bool fits;
  };
  const Case cases[] = {
      {"whole", 10, true},
      {"one", 1, true},
      {"fraction", 10.5, false},
      {"below one", 0.5, false},
      {"at the limit", 65536, false},
      {"just below the limit", 65535, true},
  };
  for (const Case& c : cases) {
    // The first task's period 7 is whole and small, so the second task alone decides the verdict.
    EXPECT_EQ(wheelFits({makeTask(1, 7, 7), makeTask(1, c.period, c.period)}), c.fits) << c.name;
  }
}

// Random whole periods, many releases at one instant: the wheel gives the
// releases in the order of the plain heap of (time, task), equal times in
// task order, and is empty when the heap is. The larger sets have buckets of
// many tasks, which arrive both in task order and out of it; the largest
// put hundreds in one bucket, more than a bucket sorts by insertion.
TEST(ReleaseWheelTest, GivesTheReleaseHeapsOrder) {
  std::mt19937 random(3);
  for (int round = 0; round < 66; ++round) {
    std::vector<Task> tasks;
    const int count = round < 40 ? 1 + round % 9 : round < 60 ? 20 + round % 20 : 300 + round;
    for (int i = 0; i < count; ++i) {
      const double period = round % 2 ? 1 + static_cast<double>(random() % 6)
                                      : 1 + static_cast<double>(random() % 300);
      tasks.push_back(makeTask(0.1, period, period));
    }
    const double horizon = 2000;
    ReleaseWheel wheel;
    resetWheel(wheel, tasks);
    BinaryHeap<ReleaseEntry, ReleaseLater> heap;
    std::vector<std::uint64_t> indices(tasks.size(), 0);
    for (std::uint32_t i = 0; i < tasks.size(); ++i) heap.push({0.0, i});
    while (!heap.empty()) {
      ASSERT_FALSE(wheelEmpty(wheel));
      ASSERT_EQ(wheel.time, heap.top().time) << "round " << round;
      ASSERT_EQ(wheelTop(wheel), heap.top().task) << "round " << round;
      const std::uint32_t task = heap.top().task;
      const double next = gridTime(doubleGrid(tasks[task].period), ++indices[task]);
      const double after = horizon > next ? next : -1.0;
      if (after >= 0) {
        heap.replaceTop({after, task});
      } else {
        heap.pop();
      }
      wheelAdvance(wheel, after);
    }
    EXPECT_TRUE(wheelEmpty(wheel));
  }
}

}  // namespace

}  // namespace smsweep

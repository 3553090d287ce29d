#include "sim/waiting_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The plain structure the tree must behave like: a list walked in full.
struct PlainEntry {
  double deadline;
  std::uint64_t rank;
  std::uint32_t task;
  double blocking;
};

bool keyBefore(const PlainEntry& a, const PlainEntry& b) {
  return a.deadline < b.deadline || (a.deadline == b.deadline && a.rank < b.rank);
}

TEST(WaitingTreeTest, EqualDeadlinesLeaveByRank) {
  WaitingTree tree;
  insert(tree, 10.0, 7, 70, 0);
  insert(tree, 10.0, 3, 30, 0);
  insert(tree, 5.0, 9, 90, 0);
  insert(tree, 10.0, 5, 50, 0);
  std::vector<std::uint32_t> order;
  while (!empty(tree)) order.push_back(popFirst(tree).task);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{90, 30, 50, 70}));
}

TEST(WaitingTreeTest, AccrualSkipsDeadlinesNotAfterTheThreshold) {
  WaitingTree tree;
  insert(tree, 4.0, 0, 0, 0);
  insert(tree, 6.0, 1, 1, 0);
  insert(tree, 8.0, 2, 2, 0);
  accrueAfter(tree, 6.0, 1.5);  // 6 is not after 6
  accrueAll(tree, 0.25);
  accrueAfter(tree, 3.0, 2.0);
  EXPECT_EQ(popFirst(tree).blocking, 2.25);
  EXPECT_EQ(popFirst(tree).blocking, 2.25);
  EXPECT_EQ(popFirst(tree).blocking, 3.75);
  EXPECT_TRUE(empty(tree));
}

TEST(WaitingTreeTest, EntriesAddedLaterAccrueOnlyFromThen) {
  WaitingTree tree;
  insert(tree, 9.0, 0, 0, 0);
  accrueAll(tree, 1.0);
  insert(tree, 9.0, 1, 1, 0);
  accrueAll(tree, 0.5);
  EXPECT_EQ(popFirst(tree).blocking, 1.5);
  EXPECT_EQ(popFirst(tree).blocking, 0.5);
}

// Random operations on the tree and on the plain list give the same entries,
// in the same order, with the same blocking; quarter-millisecond steps keep
// the sums exact whatever order they are added in.
TEST(WaitingTreeTest, MatchesAPlainListUnderRandomOperations) {
  std::mt19937 random(2024);
  WaitingTree tree;
  std::vector<PlainEntry> plain;
  std::uint64_t rank = 0;
  for (int step = 0; step < 20000; ++step) {
    const unsigned choice = random() % 8;
    if (choice < 3 || plain.empty()) {
      const double deadline = static_cast<double>(random() % 50);
      // The entry's task and release index: any payload comes back as given.
      const auto task = static_cast<std::uint32_t>(step);
      insert(tree, deadline, rank, task, 3 * rank + 1);
      plain.push_back({deadline, rank, task, 0.0});
      ++rank;
    } else if (choice < 5) {
      const auto first = std::min_element(plain.begin(), plain.end(), keyBefore);
      const WaitingEntry entry = popFirst(tree);
      ASSERT_EQ(entry.task, first->task) << "step " << step;
      ASSERT_EQ(entry.releaseIndex, 3 * first->rank + 1) << "step " << step;
      ASSERT_EQ(entry.deadline, first->deadline) << "step " << step;
      ASSERT_EQ(entry.rank, first->rank) << "step " << step;
      ASSERT_EQ(entry.blocking, first->blocking) << "step " << step;
      plain.erase(first);
    } else if (choice < 7) {
      const double threshold = static_cast<double>(random() % 50);
      const double elapsed = 0.25 * static_cast<double>(1 + random() % 8);
      accrueAfter(tree, threshold, elapsed);
      for (PlainEntry& e : plain) {
        if (e.deadline > threshold) e.blocking += elapsed;
      }
    } else {
      accrueAll(tree, 0.25);
      for (PlainEntry& e : plain) e.blocking += 0.25;
    }
  }
  std::vector<std::pair<std::uint32_t, double>> seen;
  forEachEntry(tree, [&seen](const WaitingEntry& e) { seen.emplace_back(e.task, e.blocking); });
  std::vector<std::pair<std::uint32_t, double>> expected;
  for (const PlainEntry& e : plain) expected.emplace_back(e.task, e.blocking);
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  clear(tree);
  EXPECT_TRUE(empty(tree));
}

}  // namespace

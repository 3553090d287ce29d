#include "sim/waiting_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/builders.h"

namespace smsweep {

namespace {

// A tree whose one task has period 1 and relative deadline 0, so that an
// entry's release index is its deadline.
WaitingTree unitTree() {
  WaitingTree tree;
  clear(tree, {makeTask(0.5, 1, 0)});
  return tree;
}

// The plain structure the tree must behave like: a list walked in full.
struct PlainEntry {
  double deadline;
  std::uint64_t rank;
  std::uint32_t task;
  std::uint64_t releaseIndex;
  double blocking;
};

// Ranks are unique in the random test, so no two entries compare equal and min_element has a
// single answer for popFirst to match.
bool keyBefore(const PlainEntry& a, const PlainEntry& b) {
  return a.deadline < b.deadline || (a.deadline == b.deadline && a.rank < b.rank);
}

TEST(WaitingTreeTest, EqualDeadlinesLeaveByRank) {
  WaitingTree tree = unitTree();
  insert(tree, 7, 0, 10);
  insert(tree, 3, 0, 10);
  insert(tree, 9, 0, 5);
  insert(tree, 5, 0, 10);
  std::vector<std::uint64_t> order;
  while (!empty(tree)) order.push_back(popFirst(tree).rank);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{9, 3, 5, 7}));
}

TEST(WaitingTreeTest, AccrualSkipsDeadlinesNotAfterTheThreshold) {
  WaitingTree tree = unitTree();
  insert(tree, 0, 0, 4);
  insert(tree, 1, 0, 6);
  insert(tree, 2, 0, 8);
  accrueAfter(tree, 6.0, 1.5);  // 6 is not after 6
  accrueAll(tree, 0.25);
  accrueAfter(tree, 3.0, 2.0);
  EXPECT_EQ(popFirst(tree).blocking, 2.25);
  EXPECT_EQ(popFirst(tree).blocking, 2.25);
  EXPECT_EQ(popFirst(tree).blocking, 3.75);
  EXPECT_TRUE(empty(tree));
}

TEST(WaitingTreeTest, EntriesAddedLaterAccrueOnlyFromThen) {
  WaitingTree tree = unitTree();
  insert(tree, 0, 0, 9);
  accrueAll(tree, 1.0);
  insert(tree, 1, 0, 9);
  accrueAll(tree, 0.5);
  EXPECT_EQ(popFirst(tree).blocking, 1.5);
  EXPECT_EQ(popFirst(tree).blocking, 0.5);
}

// The body of MatchesAPlainListUnderRandomOperations: requests of `tasks`,
// ranks from `firstRank` on, release indices from `lowestRelease` to 40 past
// it; `wide` whether some of them must be kept outside their nodes.
void matchPlainList(const std::vector<Task>& tasks, std::uint64_t firstRank,
                    std::uint64_t lowestRelease, bool wide) {
  std::mt19937 random(2024);
  WaitingTree tree;
  clear(tree, tasks);
  std::vector<PlainEntry> plain;
  std::uint64_t rank = firstRank;
  for (int step = 0; step < 20000; ++step) {
    const unsigned choice = random() % 8;
    if (choice < 3 || plain.empty()) {
      const auto task = static_cast<std::uint32_t>(random() % tasks.size());
      const std::uint64_t releaseIndex = lowestRelease + random() % 40;
      insert(tree, rank, task, releaseIndex);
      const double deadline =
          static_cast<double>(releaseIndex) * tasks[task].period + tasks[task].deadline;
      plain.push_back({deadline, rank, task, releaseIndex, 0.0});
      ++rank;
    } else if (choice < 5) {
      const auto first = std::min_element(plain.begin(), plain.end(), keyBefore);
      const WaitingEntry entry = popFirst(tree);
      ASSERT_EQ(entry.rank, first->rank) << "step " << step;
      ASSERT_EQ(entry.deadline, first->deadline) << "step " << step;
      ASSERT_EQ(entry.task, first->task) << "step " << step;
      ASSERT_EQ(entry.releaseIndex, first->releaseIndex) << "step " << step;
      ASSERT_EQ(entry.blocking, first->blocking) << "step " << step;
      plain.erase(first);
    } else if (choice < 7) {
      const double threshold = static_cast<double>(lowestRelease + random() % 50);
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
  std::vector<std::pair<std::uint64_t, double>> seen;
  forEachEntry(tree, [&seen](const WaitingEntry& e) { seen.emplace_back(e.rank, e.blocking); });
  std::vector<std::pair<std::uint64_t, double>> expected;
  for (const PlainEntry& e : plain) expected.emplace_back(e.rank, e.blocking);
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_GT(tree.nodes.capacity(), 1024u) << "the entries must fill more than a block";
  EXPECT_EQ(!tree.wide.empty(), wide);
  clear(tree, tasks);
  EXPECT_TRUE(empty(tree));
}

// Random operations on the tree and on the plain list give the same entries,
// in the same order, with the same blocking and deadline (release index x
// period + relative deadline, of three tasks whose deadlines coincide
// often); quarter-millisecond steps keep the sums exact whatever order they
// are added in. Ranks and release indices start below the widths a node
// holds in some cases and cross them, so that requests kept in their nodes
// and in the table of wide keys meet in one tree (far release indices with
// a common period, so that deadlines still coincide across tasks).
TEST(WaitingTreeTest, MatchesAPlainListUnderRandomOperations) {
  const std::vector<Task> mixedPeriods = {makeTask(1, 2, 2), makeTask(1, 3, 1),
                                          makeTask(1, 0.5, 4)};
  const std::vector<Task> onePeriod = {makeTask(1, 1, 2), makeTask(1, 1, 1), makeTask(1, 1, 4)};
  struct Case {
    const char* name;
    const std::vector<Task>& tasks;
    std::uint64_t firstRank;
    std::uint64_t lowestRelease;
    bool wide;
  };
  const Case cases[] = {
      {"narrow", mixedPeriods, 0, 0, false},
      {"ranks crossing 40 bits", mixedPeriods, (std::uint64_t{1} << 40) - 3000, 0, true},
      {"release indices crossing 32 bits", onePeriod, 0, 0xFFFFFFFFu - 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    matchPlainList(c.tasks, c.firstRank, c.lowestRelease, c.wide);
    if (HasFatalFailure()) return;
  }
}

// The engine measures its storage before an insert that may take more
// (nodeGrowth, wideGrowth) and before a removal whose list of free nodes is full, so
// neither may take more than that: requests in their nodes and in the table
// of wide keys, removals between them so that free nodes and free places
// are reused.
TEST(WaitingTreeTest, StorageGrowsOnlyWhereTheEngineMeasuresIt) {
  WaitingTree tree = unitTree();
  std::mt19937 random(29);
  std::uint64_t rank = (std::uint64_t{1} << 40) - 3000;  // crosses 40 bits
  int grew = 0;
  for (int step = 0; step < 12000; ++step) {
    if (random() % 4 == 0 && !empty(tree)) {
      // The engine measures the list of free nodes before it doubles.
      const std::vector<std::uint32_t>& freed = tree.freeNodes;
      const std::uint64_t listGrowth =
          freed.size() == freed.capacity() ? std::max<std::size_t>(1, 2 * freed.capacity()) * 4 : 0;
      const std::uint64_t before = heldBytes(tree);
      popFirst(tree);
      ASSERT_LE(heldBytes(tree), before + listGrowth) << "step " << step;
      continue;
    }
    const std::uint64_t releaseIndex = random() % 100;
    const std::uint64_t growth =
        nodeGrowth(tree) + (fitsNode(rank, 0, releaseIndex) ? 0 : wideGrowth(tree));
    const std::uint64_t before = heldBytes(tree);
    insert(tree, rank++, 0, releaseIndex);
    ASSERT_LE(heldBytes(tree), before + growth) << "step " << step;
    grew += growth != 0;
  }
  EXPECT_FALSE(tree.wide.empty());
  EXPECT_GT(grew, 2) << "the fixture must grow both tables";
}

// Blocking sums are rounded, and how the tags meet on the way down decides
// each sum's rounding, which the rows show. Inserting and accruing without
// moving nodes (the procedures for distinct priorities) must round every
// sum as splitting and merging does (the procedures a tree whose priorities
// may repeat keeps): the same operations, with elapsed times that are not
// exact sums, on a tree of each kind, give bit-identical blocking.
TEST(WaitingTreeTest, AccrualWithoutMovingNodesRoundsAsSplitAndMerge) {
  const std::vector<Task> tasks = {makeTask(1, 2, 2), makeTask(1, 3, 1), makeTask(1, 0.7, 4)};
  std::mt19937 random(20270104);
  WaitingTree lazy;
  WaitingTree bySplit;
  clear(lazy, tasks);
  clear(bySplit, tasks);
  bySplit.prioritiesRepeat = true;  // the split-and-merge procedures throughout
  std::uint64_t rank = 0;
  std::size_t size = 0;
  for (int step = 0; step < 30000; ++step) {
    const unsigned choice = random() % 8;
    if (choice < 3 || size == 0) {
      const auto task = static_cast<std::uint32_t>(random() % tasks.size());
      const std::uint64_t releaseIndex = random() % 60;
      insert(lazy, rank, task, releaseIndex);
      insert(bySplit, rank, task, releaseIndex);
      ++rank;
      ++size;
    } else if (choice < 5) {
      const WaitingEntry a = popFirst(lazy);
      const WaitingEntry b = popFirst(bySplit);
      ASSERT_EQ(a.rank, b.rank) << "step " << step;
      ASSERT_EQ(a.blocking, b.blocking) << "step " << step;
      --size;
    } else if (choice < 7) {
      const double threshold = std::uniform_real_distribution<double>(0, 60)(random);
      const double elapsed = std::uniform_real_distribution<double>(0, 3)(random);
      accrueAfter(lazy, threshold, elapsed);
      accrueAfter(bySplit, threshold, elapsed);
    } else {
      const double elapsed = std::uniform_real_distribution<double>(0, 1)(random);
      accrueAll(lazy, elapsed);
      accrueAll(bySplit, elapsed);
    }
  }
  std::vector<std::pair<std::uint64_t, double>> a;
  std::vector<std::pair<std::uint64_t, double>> b;
  forEachEntry(lazy, [&a](const WaitingEntry& e) { a.emplace_back(e.rank, e.blocking); });
  forEachEntry(bySplit, [&b](const WaitingEntry& e) { b.emplace_back(e.rank, e.blocking); });
  EXPECT_EQ(a, b) << "the same shape, parents before children, and the same sums";
  EXPECT_GT(size, 100u) << "the trees must hold many entries at the end";
}

}  // namespace

}  // namespace smsweep

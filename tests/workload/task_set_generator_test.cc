#include "workload/task_set_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Advances `twin` by `count` words and checks that `engine` is at the same
// position.
void expectWordsTaken(RandomEngine& engine, RandomEngine& twin, int count) {
  for (int i = 0; i < count; ++i) nextWord(twin);
  EXPECT_EQ(nextWord(engine), nextWord(twin)) << "after " << count << " words";
}

TEST(DrawUtilizationsTest, ZeroAndOneTaskDrawNothing) {
  RandomEngine engine;
  RandomEngine twin;
  EXPECT_TRUE(drawUtilizations(engine, 0, 0.7).empty());
  EXPECT_EQ(drawUtilizations(engine, 1, 0.7), std::vector<double>{0.7});
  expectWordsTaken(engine, twin, 0);
}

TEST(DrawUtilizationsTest, TwoTasksSplitByTheFirstDraw) {
  RandomEngine engine;
  RandomEngine twin;
  const double u = 0.8;
  const std::vector<double> shares = drawUtilizations(engine, 2, u);
  const double r1 = canonical(twin);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0], r1 * u);
  EXPECT_EQ(shares[1], u - r1 * u);
  EXPECT_EQ(nextWord(engine), nextWord(twin));
}

TEST(DrawUtilizationsTest, SharesAreNonNegativeAndSumToTheTarget) {
  for (std::uint32_t n : {3u, 5u, 20u, 200u}) {
    for (std::uint32_t seedValue = 1; seedValue <= 20; ++seedValue) {
      RandomEngine engine;
      RandomEngine twin;
      seed(engine, seedValue);
      seed(twin, seedValue);
      const std::vector<double> shares = drawUtilizations(engine, n, 0.6);
      ASSERT_EQ(shares.size(), n);
      for (double share : shares) EXPECT_GE(share, 0.0) << n << " " << seedValue;
      EXPECT_NEAR(std::accumulate(shares.begin(), shares.end(), 0.0), 0.6, 1e-12)
          << n << " " << seedValue;
      expectWordsTaken(engine, twin, 2 * (static_cast<int>(n) - 1));
    }
  }
}

TEST(GenerateTaskSetTest, KnownAnswerFromTheDefaultSeed) {
  // Seed 5489; words w1..w10. UUniFast with n = 3, u = 0.9:
  //   r1 = canonical(w1, w2) = 0.1354770042967805
  //   r2 = canonical(w3, w4) = 0.8350085899945795
  //   S2 = sqrt(r2) * 0.9, S1 = r1 * S2
  //   shares = S1, S2 - S1, 0.9 - S2
  //          = 0.11141754012951512, 0.7109916997842941, 0.07759076008619081
  // Periods from w5..w10: floor(10^(canonical * (log10(101) - 1) + 1)) = 93, 16, 20.
  // Costs 4 * share * period; the second task's 2.84 is capped at its period.
  const TaskSetGenerator generator{4, 10.0, 100.0, 3, 0.9};
  RandomEngine engine;
  const TaskSet set = generateTaskSet(generator, engine);
  ASSERT_EQ(set.tasks.size(), 3u);
  const double periods[] = {93.0, 16.0, 20.0};
  const double costs[] = {41.447324928179626, 16.0, 6.207260806895265};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(set.tasks[i].period, periods[i]) << i;
    EXPECT_DOUBLE_EQ(set.tasks[i].cost, costs[i]) << i;
    EXPECT_EQ(set.tasks[i].deadline, periods[i]) << i;
  }
  EXPECT_DOUBLE_EQ(set.totalUtilization, costs[0] / 93.0 + 1.0 + costs[2] / 20.0);
  EXPECT_EQ(nextWord(engine), 418932835u);  // the 11th word
}

TEST(GenerateTaskSetTest, NoTasksTakesNoWord) {
  RandomEngine engine;
  RandomEngine twin;
  const TaskSet set = generateTaskSet(TaskSetGenerator{4, 10.0, 100.0, 0, 0.5}, engine);
  EXPECT_TRUE(set.tasks.empty());
  EXPECT_EQ(set.totalUtilization, 0.0);
  expectWordsTaken(engine, twin, 0);
}

TEST(GenerateTaskSetTest, OneTaskHasTheWholeUtilizationCappedAtOne) {
  struct Case {
    const char* name;
    std::uint32_t cores;
    double u;
    double expected;
  };
  const Case cases[] = {
      {"below one", 2, 0.3, 0.6},
      {"capped", 4, 0.5, 1.0},
  };
  for (const Case& c : cases) {
    RandomEngine engine;
    RandomEngine twin;
    const TaskSet set = generateTaskSet(TaskSetGenerator{c.cores, 10.0, 100.0, 1, c.u}, engine);
    ASSERT_EQ(set.tasks.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(set.tasks[0].cost / set.tasks[0].period, c.expected) << c.name;
    EXPECT_DOUBLE_EQ(set.totalUtilization, c.expected) << c.name;
    expectWordsTaken(engine, twin, 2);
  }
}

// Many seeded sets of 10 tasks on 4 cores at u = 0.9, periods from [10, 100].
class GeneratedSetsTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kCores = 4;
  static constexpr std::uint32_t kTasks = 10;
  static constexpr double kU = 0.9;
  static constexpr std::uint32_t kSets = 200;

  // Each set with the shares it was made from, drawn from a twin engine.
  struct Generated {
    TaskSet set;
    std::vector<double> shares;
    bool wordsMatch;
  };

  static Generated generate(std::uint32_t seedValue) {
    RandomEngine engine;
    RandomEngine twin;
    seed(engine, seedValue);
    seed(twin, seedValue);
    Generated g;
    g.set = generateTaskSet(TaskSetGenerator{kCores, 10.0, 100.0, kTasks, kU}, engine);
    g.shares = drawUtilizations(twin, kTasks, kU);
    for (std::uint32_t i = 0; i < 2 * kTasks; ++i) nextWord(twin);
    g.wordsMatch = nextWord(engine) == nextWord(twin);
    return g;
  }
};

TEST_F(GeneratedSetsTest, PeriodsAreWholeAndReachBothBounds) {
  // The draw covers [log10(10), log10(101)), so 100 comes up about once in 230.
  double shortest = 1e9;
  double longest = 0.0;
  for (std::uint32_t s = 1; s <= kSets; ++s) {
    const Generated g = generate(s);
    ASSERT_EQ(g.set.tasks.size(), kTasks);
    for (const Task& task : g.set.tasks) {
      EXPECT_EQ(task.period, std::floor(task.period)) << s;
      EXPECT_GE(task.period, 10.0) << s;
      EXPECT_LE(task.period, 100.0) << s;
      shortest = std::min(shortest, task.period);
      longest = std::max(longest, task.period);
      EXPECT_EQ(task.deadline, task.period) << s;
      EXPECT_FALSE(task.lockRequest.has_value()) << s;
    }
    EXPECT_TRUE(g.wordsMatch) << s;
  }
  EXPECT_EQ(shortest, 10.0);
  EXPECT_EQ(longest, 100.0);
}

TEST_F(GeneratedSetsTest, CostsFollowTheSharesAndCapAtThePeriod) {
  int capped = 0;
  for (std::uint32_t s = 1; s <= kSets; ++s) {
    const Generated g = generate(s);
    double uncappedSum = 0.0;
    for (std::uint32_t i = 0; i < kTasks; ++i) {
      const Task& task = g.set.tasks[i];
      const double share = g.shares[i];
      if (share > 1.0 / kCores) {
        EXPECT_EQ(task.cost, task.period) << s << " task " << i;
        ++capped;
      } else {
        EXPECT_DOUBLE_EQ(task.cost, kCores * share * task.period) << s << " task " << i;
      }
      uncappedSum += kCores * share;
    }
    EXPECT_NEAR(uncappedSum, kCores * kU, 1e-12) << s;
    EXPECT_LE(g.set.totalUtilization, kCores * kU + 1e-12) << s;
  }
  EXPECT_GT(capped, 0);  // the seeds do exercise the cap
}

TEST(GenerateTaskSetTest, UncappedSetSumsToCoresTimesTarget) {
  // With one core and u < 1 no share can exceed 1.
  for (std::uint32_t s = 1; s <= 50; ++s) {
    RandomEngine engine;
    seed(engine, s);
    const TaskSet set = generateTaskSet(TaskSetGenerator{1, 1.0, 1000.0, 12, 0.75}, engine);
    EXPECT_NEAR(set.totalUtilization, 0.75, 1e-12) << s;
  }
}

}  // namespace

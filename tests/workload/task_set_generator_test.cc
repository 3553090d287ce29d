/*
 * Checks the random generation of task sets: how a target utilisation is split into shares, how
 * periods are drawn, and how costs, deadlines and the total follow from them. Most tests run two
 * engines from one seed. One goes through the code under test, while the other replays the
 * expected draws or a variant call, so values and the number of words taken can both be compared.
 * That makes the order of draws part of what is tested: shares come first, then two words for a
 * period per task. Later tests cover the generator kinds that avoid the cap, their refusals, and
 * rounding periods to a granularity.
 */
#include "workload/task_set_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "support/distribution_checks.h"

namespace smsweep {

namespace {

// Advances `twin` by `count` words and checks that `engine` is at the same
// position.
void expectWordsTaken(RandomEngine& engine, RandomEngine& twin, int count) {
  // The comparison itself takes one further word from both engines, so after a pass they are still
  // in step, one word beyond `count`.
  for (int i = 0; i < count; ++i) nextWord(twin);
  EXPECT_EQ(nextWord(engine), nextWord(twin)) << "after " << count << " words";
}

// A single task gets the target unchanged, so exact equality holds and the engine is not touched.
TEST(DrawUtilizationsTest, ZeroAndOneTaskDrawNothing) {
  RandomEngine engine;
  RandomEngine twin;
  EXPECT_TRUE(drawUtilizations(engine, 0, 0.7).empty());
  EXPECT_EQ(drawUtilizations(engine, 1, 0.7), std::vector<double>{0.7});
  expectWordsTaken(engine, twin, 0);
}

// Exact comparison works because the expectations repeat the same arithmetic: the second share is
// u - r1 * u, and rewriting it as (1 - r1) * u could differ in the last bit.
TEST(DrawUtilizationsTest, TwoTasksSplitByTheFirstDraw) {
  RandomEngine engine;
  RandomEngine twin;
  const double u = 0.8;
  const std::vector<double> shares = drawUtilizations(engine, 2, u);
  const double r1 = canonical(twin);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0], r1 * u);
  EXPECT_EQ(shares[1], u - r1 * u);
  // Equal next words show that splitting between two tasks took one canonical draw and nothing
  // more.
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
      // n tasks need n - 1 draws of two words each, since the last share is what remains: 4 words
      // for n = 3, 398 for n = 200.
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
  // The cap loses utilisation: the total is about 0.446 + 1 + 0.310 = 1.756, well below the 4 *
  // 0.9 = 3.6 asked for.
  EXPECT_DOUBLE_EQ(set.totalUtilization, costs[0] / 93.0 + 1.0 + costs[2] / 20.0);
  // Pins the count of words taken at ten: four for the shares and six for the three periods.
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

// The expected value is min(cores * u, 1): 2 * 0.3 = 0.6 stays, 4 * 0.5 = 2 becomes 1. It is
// checked as cost over period, so the drawn period does not matter. The two words taken are the
// period's, as a lone share needs none.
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
    // True when both engines gave the same next word after the set, meaning that generation took
    // exactly the expected number of words.
    bool wordsMatch;
  };

  // The twin can recover the shares only because generateTaskSet draws all of them before the
  // first period. Interleaving the two would make `shares` unrelated to `set`.
  static Generated generate(std::uint32_t seedValue) {
    RandomEngine engine;
    RandomEngine twin;
    seed(engine, seedValue);
    seed(twin, seedValue);
    Generated g;
    g.set = generateTaskSet(TaskSetGenerator{kCores, 10.0, 100.0, kTasks, kU}, engine);
    g.shares = drawUtilizations(twin, kTasks, kU);
    // Skips the period draws, two words per task. With the 18 words of the shares, a set of 10
    // tasks takes 38.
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
  // Needs enough samples: 200 sets of 10 tasks give 2000 periods, so at one in 230 about 9 of them
  // are expected to be 100. Lowering kSets or kTasks much could leave a bound unreached.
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
      // A share above 1/4 means a utilisation above 1 on 4 cores, so the cost is cut to the
      // period. At exactly 1/4 both branches give the same cost.
      if (share > 1.0 / kCores) {
        EXPECT_EQ(task.cost, task.period) << s << " task " << i;
        ++capped;
      } else {
        EXPECT_DOUBLE_EQ(task.cost, kCores * share * task.period) << s << " task " << i;
      }
      uncappedSum += kCores * share;
    }
    EXPECT_NEAR(uncappedSum, kCores * kU, 1e-12) << s;
    // Only an upper bound, because each capped task takes its excess out of the total. The
    // uncapped sum above is the one that must hit 3.6.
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

// The generators without the cap, on sets of which some exceed 1 under
// UUniFast: 10 tasks on 4 cores at u 0.9 (total 3.6) and 5 tasks on 2 cores
// at u 0.9 (total 1.8).
TEST(UncappedGeneratorsTest, SetsReachTheirTotalWithEveryTaskAtMostOne) {
  for (const GeneratorKind kind : {GeneratorKind::Discard, GeneratorKind::RandFixedSum}) {
    for (const auto& [cores, tasks] : {std::pair{4u, 10u}, std::pair{2u, 5u}}) {
      for (std::uint32_t s = 1; s <= 100; ++s) {
        RandomEngine engine;
        seed(engine, s);
        const TaskSetGenerator generator{cores, 10.0, 100.0, tasks, 0.9, kind};
        // These values are already scaled by the core count, unlike the shares of
        // drawUtilizations: they sum to 3.6 and 1.8 here, not to 0.9.
        const std::vector<double> utilizations = drawTaskUtilizations(generator, engine);
        ASSERT_EQ(utilizations.size(), tasks);
        EXPECT_NEAR(std::accumulate(utilizations.begin(), utilizations.end(), 0.0), cores * 0.9,
                    1e-9)
            << generatorKindName(kind) << " seed " << s;
        for (double u : utilizations) {
          EXPECT_GT(u, 0.0) << generatorKindName(kind) << " seed " << s;
          EXPECT_LE(u, 1.0) << generatorKindName(kind) << " seed " << s;
        }
        // Rewinds the engine, so the full set is generated from the same starting state as the
        // utilisations just checked.
        seed(engine, s);
        const TaskSet set = generateTaskSet(generator, engine);
        EXPECT_NEAR(set.totalUtilization, cores * 0.9, 1e-9) << generatorKindName(kind) << s;
      }
    }
  }
}

// Both generators start from the same seed and aim at a total of 4 * 0.7 = 2.8 over 8 tasks. The
// default kind shows what the first draw was, which tells whether Discard had to draw again.
TEST(UncappedGeneratorsTest, DiscardKeepsAFirstDrawWithNoElementAboveOne) {
  int kept = 0;
  int redrawn = 0;
  for (std::uint32_t s = 1; s <= 100; ++s) {
    RandomEngine capped;
    RandomEngine discard;
    seed(capped, s);
    seed(discard, s);
    const std::vector<double> first =
        drawTaskUtilizations(TaskSetGenerator{4, 10.0, 100.0, 8, 0.7}, capped);
    const std::vector<double> drawn = drawTaskUtilizations(
        TaskSetGenerator{4, 10.0, 100.0, 8, 0.7, GeneratorKind::Discard}, discard);
    // This test can fail only because drawTaskUtilizations returns the default kind's values
    // before the cap. If they were cut to 1 there, `redrawn` would stay 0.
    if (*std::max_element(first.begin(), first.end()) <= 1.0) {
      EXPECT_EQ(drawn, first) << s;
      // A kept first draw must also cost no extra words, so that later draws stay aligned between
      // the two kinds.
      EXPECT_EQ(nextWord(capped), nextWord(discard)) << s;
      ++kept;
    } else {
      EXPECT_NE(drawn, first) << s;
      ++redrawn;
    }
  }
  // Guards against a seed range that exercises only one of the two branches.
  EXPECT_GT(kept, 0);
  EXPECT_GT(redrawn, 0);
}

TEST(UncappedGeneratorsTest, DiscardIsUniformOverTheSliceAndCappedIsNot) {
  // UUniFast is uniform over the simplex, so what it keeps is uniform over
  // the vectors with elements at most 1: the marginal of sliceMarginalCdf.
  // The capped draw's elements, for the same total, are not.
  constexpr std::size_t kSets = 20000;
  std::vector<double> discard;
  std::vector<double> capped;
  for (const GeneratorKind kind : {GeneratorKind::Discard, GeneratorKind::Capped}) {
    RandomEngine engine;
    seed(engine, 2010);
    const TaskSetGenerator generator{3, 10.0, 100.0, 4, 0.6, kind};  // total 1.8
    for (std::size_t i = 0; i < kSets; ++i) {
      // The cut to 1 stands in for the cap and changes nothing for Discard. For a total of 1.8
      // over 4 tasks, a UUniFast element exceeds 1 with probability (1 - 1/1.8)^3, about 0.088, so
      // that share of the capped samples piles up at exactly 1.
      const double first = drawTaskUtilizations(generator, engine).front();
      (kind == GeneratorKind::Discard ? discard : capped).push_back(std::min(first, 1.0));
    }
  }
  const auto cdf = [](double x) { return sliceMarginalCdf(4, 1.8, x); };
  EXPECT_LT(ksStatistic(discard, cdf), ksBound(kSets));
  // The factor of 4 asks for a clear misfit, not one just past the bound that the Discard samples
  // must stay under.
  EXPECT_GT(ksStatistic(capped, cdf), 4 * ksBound(kSets));
}

// Two reasons for refusal are covered: a total that cannot fit, as 4 * 0.9 = 3.6 over 3 tasks, and
// one that fits but is too rare to find. At about 1 in 10^7 per draw, 10001 draws succeed about
// once in 1000 runs, and the fixed default seed makes the outcome repeatable.
TEST(UncappedGeneratorsTest, ImpossibleTotalsAndExhaustedRedrawsAreRefused) {
  struct Case {
    const char* name;
    GeneratorKind kind;
    std::uint32_t cores;
    std::uint32_t tasks;
    double u;
    const char* message;
  };
  const Case cases[] = {
      {"randfixedsum above n", GeneratorKind::RandFixedSum, 4, 3, 0.9,
       "-generator randfixedsum cannot draw 3 utilisations of at most 1 summing to 3.600000 "
       "(m 4 x u 0.900000): the total exceeds the task count"},
      {"discard above n", GeneratorKind::Discard, 4, 3, 0.9,
       "-generator discard cannot draw 3 utilisations of at most 1 summing to 3.600000 "
       "(m 4 x u 0.900000): the total exceeds the task count"},
      // Of UUniFast's vectors for 7.92 over 9 tasks about 1 in 10^7 has no element above 1.
      {"discard out of redraws", GeneratorKind::Discard, 8, 9, 0.99,
       "-generator discard drew no 9 utilisations of at most 1 summing to 7.920000 "
       "(m 8 x u 0.990000) in 10001 draws"},
  };
  for (const Case& c : cases) {
    RandomEngine engine;
    try {
      generateTaskSet(TaskSetGenerator{c.cores, 10.0, 100.0, c.tasks, c.u, c.kind}, engine);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const GenerationRefused& refused) {
      // The whole text is compared, so any change to the wording or number format of a refusal has
      // to be made here too.
      EXPECT_EQ(std::string(refused.what()), c.message) << c.name;
    }
  }
  // The capped draw takes any total.
  RandomEngine engine;
  EXPECT_EQ(generateTaskSet(TaskSetGenerator{4, 10.0, 100.0, 3, 0.9}, engine).tasks.size(), 3u);
}

TEST(GeneratorKindTest, NamesReadBackToTheirKinds) {
  // Walks the table itself, so a kind added as a new row is covered without changing this test.
  for (const GeneratorKindRow& row : kGeneratorKinds) {
    EXPECT_EQ(generatorKindNamed(row.name), row.kind);
    EXPECT_EQ(generatorKindName(row.kind), row.name);
  }
  EXPECT_FALSE(generatorKindNamed("Capped"));
  EXPECT_FALSE(generatorKindNamed(""));
}

// The same seed is used with and without a granularity, so each rounded period can be derived from
// its plain one. For a plain period of 93, granularity 5 gives 90, 7 gives 91 and 50 gives 50.
TEST(PeriodGranularityTest, PeriodsAreTheDrawnOnesRoundedDownToMultiples) {
  const struct {
    std::uint32_t granularity;
    double periodMax;
  } cases[] = {{5, 1000.0}, {10, 1000.0}, {50, 1000.0}, {7, 100.0}, {200, 100.0}};
  for (const auto& c : cases) {
    for (std::uint32_t s = 1; s <= 40; ++s) {
      RandomEngine plain;
      RandomEngine rounded;
      seed(plain, s);
      seed(rounded, s);
      const TaskSet drawn = generateTaskSet(TaskSetGenerator{4, 10.0, c.periodMax, 10, 0.5}, plain);
      TaskSetGenerator generator{4, 10.0, c.periodMax, 10, 0.5};
      generator.periodGranularity = c.granularity;
      const TaskSet set = generateTaskSet(generator, rounded);
      const double g = c.granularity;
      for (std::size_t i = 0; i < set.tasks.size(); ++i) {
        const Task& original = drawn.tasks[i];
        const Task& task = set.tasks[i];
        // The max keeps a period from becoming 0 when it is shorter than the granularity. With 200
        // and a periodMax of 100 every period becomes 200, so the result may lie above periodMax.
        EXPECT_EQ(task.period, std::max(g, std::floor(original.period / g) * g))
            << c.granularity << " seed " << s;
        EXPECT_EQ(task.deadline, task.period);
        // The same utilisation on the rounded period.
        EXPECT_DOUBLE_EQ(task.cost / task.period, original.cost / original.period);
      }
      // Rounding happens after the draw and takes no words of its own.
      EXPECT_EQ(nextWord(plain), nextWord(rounded));
    }
  }
}

}  // namespace

}  // namespace smsweep

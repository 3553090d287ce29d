#include "workload/random_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace smsweep {

namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The first words of an engine with the default seed 5489.
constexpr std::uint32_t kWords5489[] = {3499211612u, 581869302u, 3890346734u,
                                        3586334585u, 545404204u, 4161255391u,
                                        3922919429u, 949333985u, 2715962298u};

// The index of the next word `engine` returns, among the first words of seed
// 5489; -1 when it is none of them.
int positionIn5489(RandomEngine& engine) {
  const std::uint32_t word = nextWord(engine);
  for (int i = 0; i < static_cast<int>(std::size(kWords5489)); ++i) {
    if (kWords5489[i] == word) return i;
  }
  return -1;
}

TEST(RandomEngineTest, DefaultSeedGivesThePublishedWords) {
  RandomEngine engine;
  EXPECT_EQ(nextWord(engine), 3499211612u);
  EXPECT_EQ(nextWord(engine), 581869302u);
  for (int i = 3; i < 10000; ++i) nextWord(engine);
  EXPECT_EQ(nextWord(engine), 4123659995u);  // the 10000th word
}

TEST(RandomEngineTest, SeedReinitialisesTheState) {
  RandomEngine engine;
  nextWord(engine);
  seed(engine, 12345u);
  seed(engine, 5489u);  // only the last seed counts
  EXPECT_EQ(positionIn5489(engine), 0);

  RandomEngine other;
  seed(other, 1u);
  EXPECT_EQ(nextWord(other), 1791095845u);  // MT19937 seeded with 1
}

// Seeds taken in a quick loop must differ: a seed from the clock in whole
// seconds gave one value twenty times. Twenty independent 32-bit draws
// collide with a chance of about 4e-8; one repeat is tolerated all the same.
TEST(RandomEngineTest, RandomSeedsTakenInALoopDiffer) {
  std::set<std::uint32_t> seeds;
  for (int i = 0; i < 20; ++i) seeds.insert(randomSeed());
  EXPECT_GE(seeds.size(), 19u);
}

TEST(RandomEngineTest, CanonicalTakesTheFirstWordAsTheLowHalf) {
  RandomEngine engine;
  const double value = canonical(engine);
  EXPECT_EQ(value, (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0);
  EXPECT_NEAR(value, 0.1354770042967805, 1e-17);
  EXPECT_EQ(positionIn5489(engine), 2);
}

TEST(RandomEngineTest, UniformRealScalesCanonical) {
  RandomEngine engine;
  RandomEngine twin;
  EXPECT_EQ(uniformReal(engine, 2.0, 5.0), canonical(twin) * 3.0 + 2.0);
  EXPECT_EQ(uniformReal(engine, -1.0, 1.0), canonical(twin) * 2.0 - 1.0);
}

TEST(RandomEngineTest, UniformRealOnAPointStillTakesTwoWords) {
  RandomEngine engine;
  EXPECT_EQ(uniformReal(engine, 7.25, 7.25), 7.25);
  EXPECT_EQ(positionIn5489(engine), 2);
}

TEST(RandomEngineTest, UniformIntDiceSequence) {
  RandomEngine engine;
  std::vector<std::int32_t> rolls;
  for (int i = 0; i < 10; ++i) rolls.push_back(uniformInt(engine, 1, 6));
  EXPECT_EQ(rolls, (std::vector<std::int32_t>{5, 1, 6, 6, 1, 6, 6, 2, 4, 2}));
}

// Value and words taken (rejections included) of one draw from seed 5489,
// after `skip` words.
TEST(RandomEngineTest, UniformIntKnownDraws) {
  struct Case {
    const char* name;
    int skip;
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t expected;
    int wordsTaken;
  };
  const Case cases[] = {
      {"single value", 0, 42, 42, 42, 1},
      {"single value at the minimum", 0, kMin32, kMin32, kMin32, 1},
      {"single value at the maximum", 0, kMax32, kMax32, kMax32, 1},
      // The full range takes the word as it is: 3499211612 - 2^31.
      {"full range", 0, kMin32, kMax32, 1351727964, 1},
      // R = 3 * 2^30: the first word's low product falls below the threshold.
      {"one rejection", 0, kMin32, 1073741823, kMin32 + 436401976, 2},
      // R = 2^31 + 1: words 3 to 6 are rejected.
      {"four rejections", 3, kMin32, 0, kMin32 + 474666992, 5},
      // R = 2^32 - 1: the high word of w * (2^32 - 1) is w - 1 for w > 0.
      {"all but one value", 0, kMin32, kMax32 - 1, kMin32 + 3499211611, 1},
  };
  for (const Case& c : cases) {
    RandomEngine engine;
    for (int i = 0; i < c.skip; ++i) nextWord(engine);
    EXPECT_EQ(uniformInt(engine, c.lo, c.hi), c.expected) << c.name;
    EXPECT_EQ(positionIn5489(engine), c.skip + c.wordsTaken) << c.name;
  }
}

TEST(RandomEngineTest, UniformIntStaysWithinAndCoversSmallRanges) {
  struct Case {
    std::int32_t lo;
    std::int32_t hi;
  };
  for (const Case& c :
       {Case{-3, 3}, Case{0, 1}, Case{kMax32 - 4, kMax32}, Case{kMin32, kMin32 + 2}}) {
    RandomEngine engine;
    std::set<std::int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
      const std::int32_t value = uniformInt(engine, c.lo, c.hi);
      ASSERT_GE(value, c.lo) << c.lo << ".." << c.hi;
      ASSERT_LE(value, c.hi) << c.lo << ".." << c.hi;
      seen.insert(value);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.hi - c.lo) + 1) << c.lo << ".." << c.hi;
  }
}

}  // namespace

}  // namespace smsweep

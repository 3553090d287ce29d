/*
 * Checks the table of lock lengths that a request gets from a random engine and a task's cost. Two
 * draws decide a request: first a block count from 1 to the number of SMs, then a single-SM length
 * between 0 and the cost. Several tests seed two engines alike, hand one to makeLockRequest and
 * repeat the draws by hand on the twin, so that lengths and words taken compare exactly. For a
 * chosen block count and length findDraws searches for a fitting seed instead, and the last tests
 * call blockCountOf and lockRequestOf directly.
 */
#include "sweep/make_lock_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/builders.h"

namespace smsweep {

namespace {

// A seed whose first request for `sms` SMs draws `blocks` blocks, and a cost
// for which that request's single-SM length comes out as exactly `sequential`.
struct DrawSource {
  std::uint32_t seedValue = 0;
  double cost = 0.0;
};

// Tries seeds in turn. The probe engine finds the block count and the fraction behind the length
// draw; the replay engine then repeats both draws with the cost worked out from that fraction.
// Returns nullopt when no seed below 100000 fits.
std::optional<DrawSource> findDraws(std::uint32_t sms, std::int32_t blocks, double sequential) {
  for (std::uint32_t value = 1; value < 100000; ++value) {
    RandomEngine probe;
    seed(probe, value);
    if (uniformInt(probe, 1, static_cast<std::int32_t>(sms)) != blocks) continue;
    RandomEngine replay;
    seed(replay, value);
    uniformInt(replay, 1, static_cast<std::int32_t>(sms));
    const double fraction = canonical(probe);
    // A zero fraction gives length 0 at any cost, and the division below would have no finite
    // result.
    if (fraction == 0.0) continue;
    const double cost = sequential / fraction;
    // sequential / fraction is rounded, so scaling it back may miss `sequential` by an ulp. Such
    // seeds are passed over, which lets the caller compare with EXPECT_EQ.
    if (uniformReal(replay, 0.0, cost) == sequential) return DrawSource{value, cost};
  }
  return std::nullopt;
}

// True when the block-count draw for `sms` SMs would reject the engine's
// next word and take another.
bool blockDrawRejects(RandomEngine& engine, std::uint32_t sms) {
  // This consumes a word, so callers pass an engine they do not use afterwards.
  const std::uint32_t word = nextWord(engine);
  // The low half of word * sms is compared with 2^32 mod sms, which (0u - sms) % sms computes in
  // 32 bits. For 3 SMs the threshold is 1, so a low half of 0 is rejected; for a power of two it
  // is 0 and nothing is rejected.
  const std::uint32_t low = static_cast<std::uint32_t>(std::uint64_t{word} * sms);
  return low < (0u - sms) % sms;
}

TEST(MakeLockRequestTest, DurationTablesForKnownBlockCountsAndLengths) {
  struct Case {
    const char* name;
    std::uint32_t sms;
    std::int32_t blocks;
    double sequential;
    std::vector<double> expected;
  };
  // Entry i holds max(1, floor(k / i)) blocks of length sequential / k, up to rounding. With k = 7
  // and length 7 a block is 1 long, so two SMs give 3, three give 2, and four or more give 1.
  const Case cases[] = {
      {"H4_k3_s6", 4, 3, 6.0, {0, 6, 2, 2, 2}},
      {"H4_k4_s8", 4, 4, 8.0, {0, 8, 4, 2, 2}},
      {"H6_k6_s12", 6, 6, 12.0, {0, 12, 6, 4, 2, 2, 2}},
      {"H8_k7_s7", 8, 7, 7.0, {0, 7, 3, 2, 1, 1, 1, 1, 1}},
      // Entry 1 is rewritten as (3 * 0.1) / 3, which is one ulp above 0.1.
      {"H4_k3_s0.1",
       4,
       3,
       0.1,
       {0, 0.10000000000000002, 0.03333333333333334, 0.03333333333333334, 0.03333333333333334}},
      {"H5_k1_s2.5", 5, 1, 2.5, {0, 2.5, 2.5, 2.5, 2.5, 2.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DrawSource> source = findDraws(c.sms, c.blocks, c.sequential);
    ASSERT_TRUE(source.has_value());
    RandomEngine engine;
    seed(engine, source->seedValue);
    Task task = periodicTask(source->cost, 100.0);
    const LockRequest request = makeLockRequest(engine, task, c.sms);
    EXPECT_EQ(request.durations, c.expected);
  }
}

TEST(MakeLockRequestTest, OneSmGivesTheSequentialLengthAlone) {
  for (std::uint32_t value : {1u, 2u, 77u, 5489u}) {
    RandomEngine engine;
    RandomEngine twin;
    seed(engine, value);
    seed(twin, value);
    const LockRequest request = makeLockRequest(engine, periodicTask(3.5, 10.0), 1);
    // A draw from 1 to 1 still takes a word. Without this call the twin would read its length from
    // the wrong words.
    EXPECT_EQ(uniformInt(twin, 1, 1), 1);
    const double sequential = uniformReal(twin, 0.0, 3.5);
    EXPECT_EQ(request.durations, (std::vector<double>{0.0, sequential})) << value;
    EXPECT_EQ(nextWord(engine), nextWord(twin)) << value;
  }
}

TEST(MakeLockRequestTest, ZeroCostGivesZeros) {
  RandomEngine engine;
  const LockRequest request = makeLockRequest(engine, periodicTask(0.0, 10.0), 6);
  // Six SMs need seven entries, because index 0 is kept for no SMs.
  EXPECT_EQ(request.durations, std::vector<double>(7, 0.0));
}

// One word goes to the block count and two to the length. Seeds whose block draw rejects are
// skipped, as each rejection takes a further word.
TEST(MakeLockRequestTest, TakesThreeWordsWhenTheBlockDrawDoesNotReject) {
  for (std::uint32_t sms : {1u, 2u, 3u, 4u, 7u, 8u, 100u, 1024u}) {
    for (std::uint32_t value = 1; value <= 20; ++value) {
      RandomEngine peek;
      seed(peek, value);
      if (blockDrawRejects(peek, sms)) continue;
      RandomEngine engine;
      RandomEngine twin;
      seed(engine, value);
      seed(twin, value);
      makeLockRequest(engine, periodicTask(5.0, 10.0), sms);
      for (int i = 0; i < 3; ++i) nextWord(twin);
      EXPECT_EQ(nextWord(engine), nextWord(twin)) << "H " << sms << " seed " << value;
    }
  }
}

// Over many draws: the table has H + 1 entries, starts at 0, never increases
// from entry 1 on, entry 1 is the largest and comes from the block count and
// length drawn in that order, and from index (k + 1) / 2 on it is one block.
TEST(MakeLockRequestTest, DrawnTablesKeepTheirInvariants) {
  for (std::uint32_t sms : {1u, 2u, 3u, 5u, 8u, 13u, 64u}) {
    for (double cost : {0.5, 7.0, 1000.0}) {
      for (std::uint32_t value = 1; value <= 30; ++value) {
        SCOPED_TRACE(testing::Message() << "H " << sms << " cost " << cost << " seed " << value);
        RandomEngine engine;
        RandomEngine twin;
        seed(engine, value);
        seed(twin, value);
        const LockRequest request = makeLockRequest(engine, periodicTask(cost, 2000.0), sms);
        // The twin must draw in this order, blocks before length, or both values come from other
        // words.
        const std::int32_t blocks = uniformInt(twin, 1, static_cast<std::int32_t>(sms));
        const double sequential = uniformReal(twin, 0.0, cost);
        const double k = static_cast<double>(blocks);
        const std::vector<double>& d = request.durations;
        ASSERT_EQ(d.size(), sms + 1);
        EXPECT_EQ(d[0], 0.0);
        // Repeats the multiplication and division instead of comparing with `sequential`, since
        // the two can differ in the last bit.
        EXPECT_EQ(d[1], (k * sequential) / k);
        EXPECT_GE(d[1], 0.0);
        EXPECT_LE(d[1], cost);
        EXPECT_EQ(*std::max_element(d.begin(), d.end()), d[1]);
        for (std::uint32_t i = 2; i <= sms; ++i) EXPECT_LE(d[i], d[i - 1]) << i;
        for (std::uint32_t i = 1; i <= sms; ++i) {
          // Tests i >= (k + 1) / 2 without dividing: k = 6 starts at i = 4, k = 7 also at 4. The
          // 64-bit cast keeps the comparison signed.
          if (2 * static_cast<std::int64_t>(i) >= blocks + 1) {
            EXPECT_EQ(d[i], d[1] / k) << i;
          }
        }
        EXPECT_EQ(nextWord(engine), nextWord(twin));
      }
    }
  }
}

}  // namespace

namespace {

// Covers the rounding up and the lower bound: 0.2500001 * 4 is just over 1 and gives 2, while a
// fraction of 0 would give 0 blocks and is raised to 1.
TEST(BlockCountOfTest, CeilingOfTheFractionTimesHAtLeastOne) {
  struct Case {
    const char* name;
    double fraction;
    std::uint32_t sms;
    std::int32_t blocks;
  };
  const Case cases[] = {
      {"whole", 1.0, 4, 4},
      {"quarter", 0.25, 4, 1},
      {"above a quarter", 0.2500001, 4, 2},
      {"three quarters", 0.75, 4, 3},
      {"zero", 0.0, 4, 1},
      {"one SM", 0.5, 1, 1},
      {"tiny", 1e-300, 1024, 1},
      {"just below one", 0.9999999, 1024, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockCountOf(c.fraction, c.sms), c.blocks) << c.name;
  }
}

// The table of a given block count and length is makeLockRequest's, and
// the request keeps its block count.
TEST(LockRequestOfTest, TablesOfKnownBlockCountsAndLengths) {
  EXPECT_EQ(lockRequestOf(6.0, 3, 4).durations, (std::vector<double>{0, 6, 2, 2, 2}));
  EXPECT_EQ(lockRequestOf(12.0, 6, 6).durations, (std::vector<double>{0, 12, 6, 4, 2, 2, 2}));
  EXPECT_EQ(lockRequestOf(0.1, 3, 4).durations[1], 0.10000000000000002);
  EXPECT_EQ(lockRequestOf(7.0, 7, 8).blocks, 7u);
  for (std::uint32_t value : {1u, 9u, 5489u}) {
    RandomEngine engine;
    RandomEngine twin;
    seed(engine, value);
    seed(twin, value);
    const LockRequest drawn = makeLockRequest(engine, periodicTask(4.0, 10.0), 8);
    // Drawn in a statement of its own: C++ does not fix the order in which arguments are
    // evaluated, so two draws inside one call could swap.
    const std::int32_t blocks = uniformInt(twin, 1, 8);
    const LockRequest made = lockRequestOf(uniformReal(twin, 0.0, 4.0), blocks, 8);
    EXPECT_EQ(drawn.durations, made.durations) << value;
    EXPECT_EQ(drawn.blocks, static_cast<std::uint32_t>(blocks)) << value;
  }
}

}  // namespace

}  // namespace smsweep

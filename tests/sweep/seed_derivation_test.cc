/*
 * Checks that deriveSeed turns a base seed, a stream and a task set's place in a batch into a
 * repeatable engine seed. Fixed values guard the derivation against change, single-field
 * variations show that each input counts, and a small batch is searched for collisions. The first
 * two tests go through the flat Place and derive, the last one calls deriveSeed with named
 * streams.
 */
#include "sweep/seed_derivation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace smsweep {

namespace {

// Flattens all the arguments into plain integers, so a case is one brace list. The order of the
// fields matters, as the lists are positional.
struct Place {
  std::uint32_t base;
  std::uint32_t stream;
  std::uint32_t utilizationIndex;
  std::uint32_t cores;
  std::uint32_t periodPairIndex;
  std::uint32_t taskSetIndex;
};

std::uint32_t derive(const Place& p) {
  return deriveSeed(p.base, static_cast<SeedStream>(p.stream),
                    TaskSetPlace{p.utilizationIndex, p.cores, p.periodPairIndex, p.taskSetIndex});
}

TEST(DeriveSeedTest, KnownValuesStayTheSame) {
  // A batch rerun with the same base seed must regenerate the same task sets,
  // so the derivation may never change.
  EXPECT_EQ(derive({42, 0, 0, 2, 0, 0}), 2161837785u);
  EXPECT_EQ(derive({42, 1, 0, 2, 0, 0}), 3715720506u);
  EXPECT_EQ(derive({0, 0, 0, 0, 0, 0}), 3415187098u);
  // Uses the largest 32-bit base, so a change in how the arithmetic wraps would show here.
  EXPECT_EQ(derive({4294967295u, 1, 3, 64, 2, 99}), 990152021u);
}

TEST(DeriveSeedTest, EveryArgumentChangesTheSeed) {
  const Place base{42, 0, 1, 4, 1, 3};
  struct Case {
    const char* name;
    Place place;
  };
  // Each row but the last changes one field of `base`. The last swaps the pair index 1 with the
  // set index 3, which a derivation that merely added the fields would not notice.
  const Case cases[] = {
      {"base", {43, 0, 1, 4, 1, 3}},
      {"stream", {42, 1, 1, 4, 1, 3}},
      {"utilisation", {42, 0, 2, 4, 1, 3}},
      {"cores", {42, 0, 1, 5, 1, 3}},
      {"period pair", {42, 0, 1, 4, 0, 3}},
      {"task set", {42, 0, 1, 4, 1, 4}},
      {"swapped pair and set", {42, 0, 1, 4, 3, 1}},
  };
  const std::uint32_t reference = derive(base);
  // The same input must give the same seed twice; otherwise the inequalities below would prove
  // nothing.
  EXPECT_EQ(derive(base), reference);
  for (const Case& c : cases) EXPECT_NE(derive(c.place), reference) << c.name;
}

TEST(DeriveSeedTest, GeneratorAndContextStreamsDifferEverywhere) {
  // Collects both seeds of 4 * 4 * 3 * 10 = 480 places, 960 in all. A set drops duplicates, so any
  // collision makes it smaller than `count`.
  std::set<std::uint32_t> seeds;
  int count = 0;
  for (std::uint32_t u = 0; u < 4; ++u) {
    for (std::uint32_t cores = 1; cores <= 4; ++cores) {
      for (std::uint32_t pair = 0; pair < 3; ++pair) {
        for (std::uint32_t ts = 0; ts < 10; ++ts) {
          const TaskSetPlace place{u, cores, pair, ts};
          const std::uint32_t generator = deriveSeed(7, SeedStream::Generator, place);
          const std::uint32_t context = deriveSeed(7, SeedStream::LockRequests, place);
          EXPECT_NE(generator, context) << u << " " << cores << " " << pair << " " << ts;
          seeds.insert(generator);
          seeds.insert(context);
          count += 2;
        }
      }
    }
  }
  // No two task sets of a batch of this size share an engine seed.
  EXPECT_EQ(seeds.size(), static_cast<std::size_t>(count));
}

}  // namespace

}  // namespace smsweep

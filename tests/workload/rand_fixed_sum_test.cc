#include "workload/rand_fixed_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "support/distribution_checks.h"

namespace smsweep {

namespace {

struct SliceCase {
  const char* name;
  std::uint32_t n;
  double total;
};

TEST(RandFixedSumTest, EveryVectorHasTheTotalAndElementsInTheUnitInterval) {
  const SliceCase cases[] = {
      {"two, low", 2, 0.5},
      {"two, high", 2, 1.5},
      {"three, whole", 3, 1.0},
      {"five, near full", 5, 4.9},
      {"ten tasks on four cores", 10, 3.6},
      {"forty, half", 40, 20.0},
      {"hundred, near full", 100, 99.5},
      {"hundred, sparse", 100, 0.3},
      {"thousand, mid", 1000, 123.456},
  };
  for (const SliceCase& c : cases) {
    for (std::uint32_t seedValue = 1; seedValue <= 30; ++seedValue) {
      RandomEngine engine;
      seed(engine, seedValue);
      const std::vector<double> values = randFixedSum(engine, c.n, c.total);
      ASSERT_EQ(values.size(), c.n) << c.name;
      EXPECT_NEAR(std::accumulate(values.begin(), values.end(), 0.0), c.total, 1e-9)
          << c.name << " seed " << seedValue;
      for (double value : values) {
        EXPECT_GT(value, 0.0) << c.name << " seed " << seedValue;
        EXPECT_LE(value, 1.0) << c.name << " seed " << seedValue;
      }
    }
  }
}

TEST(RandFixedSumTest, BoundsOfTheTotalGiveTheOnlyVector) {
  const struct {
    std::uint32_t n;
    double total;
    double each;
  } cases[] = {{4, 0.0, 0.0}, {4, 4.0, 1.0}, {1, 0.25, 0.25}, {2, 2.0, 1.0}};
  for (const auto& c : cases) {
    RandomEngine engine;
    seed(engine, 9);
    for (double value : randFixedSum(engine, c.n, c.total)) {
      EXPECT_NEAR(value, c.each, 1e-15) << c.n << " " << c.total;
    }
  }
  RandomEngine engine;
  EXPECT_TRUE(randFixedSum(engine, 0, 0.0).empty());
}

TEST(RandFixedSumTest, SameSeedSameVectorAndTheDrawsAreCounted) {
  RandomEngine first;
  RandomEngine second;
  seed(first, 17);
  seed(second, 17);
  const std::vector<double> a = randFixedSum(first, 12, 5.5);
  EXPECT_EQ(a, randFixedSum(second, 12, 5.5));
  EXPECT_EQ(nextWord(first), nextWord(second));
  // One element takes no draw at all.
  RandomEngine engine;
  RandomEngine twin;
  randFixedSum(engine, 1, 0.5);
  EXPECT_EQ(nextWord(engine), nextWord(twin));
}

// Each element of a uniform vector of the slice has the marginal
// distribution sliceMarginalCdf; the first and the last element are checked
// apart, which the shuffle must make alike. Fixed seed, 20000 vectors per
// case: a correct draw stays under the bound (exceeded with probability
// 0.001), while the cap's or a wrong cone choice's bias lies far above it.
TEST(RandFixedSumTest, MarginalsFollowTheUniformSliceByKolmogorovSmirnov) {
  const SliceCase cases[] = {
      {"n 2 total 0.5", 2, 0.5}, {"n 3 total 1", 3, 1.0},   {"n 3 total 1.5", 3, 1.5},
      {"n 4 total 2.6", 4, 2.6}, {"n 5 total 1.2", 5, 1.2}, {"n 6 total 4.5", 6, 4.5},
  };
  constexpr std::size_t kVectors = 20000;
  for (const SliceCase& c : cases) {
    RandomEngine engine;
    seed(engine, 2010);
    std::vector<double> first;
    std::vector<double> last;
    for (std::size_t i = 0; i < kVectors; ++i) {
      const std::vector<double> values = randFixedSum(engine, c.n, c.total);
      first.push_back(values.front());
      last.push_back(values.back());
    }
    const auto cdf = [&c](double x) { return sliceMarginalCdf(c.n, c.total, x); };
    EXPECT_LT(ksStatistic(first, cdf), ksBound(kVectors)) << c.name << ", first element";
    EXPECT_LT(ksStatistic(last, cdf), ksBound(kVectors)) << c.name << ", last element";
  }
}

TEST(RandFixedSumTest, EveryOrderOfThreeElementsIsEquallyLikely) {
  // The slice is symmetric, so each of the 6 orders has probability 1/6:
  // 30000 vectors give 5000 each, with a standard deviation of about 65.
  RandomEngine engine;
  seed(engine, 6);
  int counts[6] = {};
  for (int i = 0; i < 30000; ++i) {
    std::vector<double> values = randFixedSum(engine, 3, 1.3);
    std::size_t order[3] = {0, 1, 2};
    std::sort(order, order + 3,
              [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    ++counts[order[0] * 2 + (order[1] > order[2] ? 1 : 0)];
  }
  for (int count : counts) EXPECT_NEAR(count, 5000, 400);
}

}  // namespace

}  // namespace smsweep

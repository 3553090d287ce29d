#include "analysis/global_edf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace smsweep {

namespace {

using Tasks = std::vector<AnalysisTask>;

// A task of cost, period and deadline in units; the deadline is the period
// when not given.
AnalysisTask task(std::int64_t cost, std::int64_t period, std::int64_t deadline = 0) {
  return {cost, period, deadline == 0 ? period : deadline};
}

// `count` copies of `one`.
Tasks copies(std::size_t count, AnalysisTask one) { return Tasks(count, one); }

constexpr std::int64_t kMs = kAnalysisUnitsPerMs;

// A set worked by hand and the verdict of each test on it.
struct KnownAnswer {
  const char* label;
  Tasks tasks;
  std::uint32_t cores;
  bool gfb, bak, bcl, rta;
};

std::vector<KnownAnswer> knownAnswers() {
  Tasks half3 = copies(3, task(kMs, 2 * kMs));  // three tasks u = 0.5
  Tasks halfOneUnitMore = half3;
  halfOneUnitMore[0].cost += 1;  // u = 0.5000005
  return {
      // GFB: U = 1.5 = 2 - 1 x 0.5, exactly at the bound. BAK: for every k
      // each beta is u_i = 0.5 (u_i <= lambda_k, D = T): sum 1.5 = 2 (1 - 0.5)
      // + 0.5. BCL: W = 1 ms each, room 1 ms: sum 2 = 2 x 1 with some
      // 0 < W <= room. RTA: R = 1 ms gives 1 + floor(2 / 2) = 2 ms, then
      // min(W(2) = 2, J = 1, 2 - 1 + 1 unit) = 1 ms each: R = 2 ms = D.
      {"three halves on two cores, at every bound", half3, 2, true, true, true, true},
      // One unit more cost: U = 1.5000005 > 2 - 0.5000005 (GFB); for k = the
      // larger task, BAK's sum 1.5000005 > 1.4999995. BCL, k = the larger
      // task (room 1 ms - 1): W = 1 ms each, capped at the room: the sum is
      // 2 x room with no 0 < W <= room. RTA, same k: I = min(W, J) = 1 ms
      // each, so R - C + 1 must pass 1 ms: R = 2 ms + 1 > D.
      {"one unit of cost above", halfOneUnitMore, 2, false, false, false, false},
      // U = 1 on one core, Umax 2/3: GFB's bound is 1 (M - 1 = 0). BAK, k =
      // (1, 3): at lambda_k = 1/3 the beta of (2, 3) is 2/3 + (2 - 1) / 3 = 1,
      // plus 1/3 > 1; at lambda = 2/3 the betas are the utilisations, 1 <= 1.
      // BCL: W = 2 and 1, each exactly the room of the other, so qualifying.
      // RTA: both bounds 3 (k = (1, 3) climbs 1, 2, 3).
      {"one core, U = 1", {task(1, 3), task(2, 3)}, 1, true, true, true, true},
      // BAK, k = the light task: at lambda_k = 0.1 the heavy tasks' betas are
      // 0.6 + (6 - 0.1 x 10) / 10 = 1.1, capped at 1: 0.1 + 2 = 2.1 > 1.9; at
      // lambda = 0.6 they are 0.6: 1.3 <= 2 x 0.4 + 0.6. GFB: 1.3 <= 2 - 0.6.
      {"BAK holds at Umax, not at lambda_k",
       {task(1, 10), task(6, 10), task(6, 10)},
       2,
       true,
       true,
       true,
       true},
      // Constrained deadlines on one core (densities 0.5 + 0.5 = 1): BAK's
      // betas are 0.25 (1 + 2 / 2) = 0.5 each, sum 1 <= 1. BCL: W = 1 (one
      // job, no carry-in) = room 1 = 1 x room, qualifying. RTA: J = 1, R = 2.
      {"two constrained tasks on one core", copies(2, task(1, 4, 2)), 1, true, true, true, true},
      {"three of them are too many", copies(3, task(1, 4, 2)), 1, false, false, false, false},
      // BCL, k = (1, 2): the other has no job inside the window (N = 0) and
      // carries in min(2, 2) = 2, capped at room 1: 1 = 1 x 1 with no
      // 0 < W <= 1, rejected. BAK: u_i <= lambda_k both ways, sums 1 <= 1.
      // RTA, k = (1, 2): J = 2, and at R = 2 min(W = 2, J, 2) = 2 gives 3 > D.
      // (EDF on one core with U = 1 meets every deadline.)
      {"BCL's equality without a qualifying task",
       {task(1, 2), task(2, 4)},
       1,
       true,
       true,
       false,
       false},
      // As above with (1, 4): W = 1 qualifies; for k = (1, 4), W = 2 < 3.
      {"BCL's equality with a qualifying task",
       {task(1, 2), task(1, 4)},
       1,
       true,
       true,
       true,
       true},
      {"five halves on two cores", copies(5, task(1, 2)), 2, false, false, false, false},
      {"a cost above its deadline", {task(3, 4, 2)}, 4, false, false, false, false},
      {"a deadline past its period", {task(1, 2, 3)}, 4, false, false, false, false},
      {"no tasks", {}, 1, true, true, true, true},
  };
}

TEST(GlobalEdfTest, KnownAnswers) {
  for (const KnownAnswer& known : knownAnswers()) {
    EXPECT_EQ(gfbAccepts(known.tasks, known.cores), known.gfb) << known.label;
    EXPECT_EQ(bakAccepts(known.tasks, known.cores), known.bak) << known.label;
    EXPECT_EQ(bclAccepts(known.tasks, known.cores), known.bcl) << known.label;
    EXPECT_EQ(rtaAnalysis(known.tasks, known.cores).accepted, known.rta) << known.label;
  }
}

// Bounds worked by hand (units).
TEST(GlobalEdfTest, RtaBoundsKnownAnswers) {
  // One task alone: its cost.
  EXPECT_EQ(rtaAnalysis(Tasks{task(3, 10, 5)}, 1).bounds, (std::vector<std::int64_t>{3}));
  // (1, 4) and (2, 4) on one core. Round 1 (R = D = 4): k = 1 climbs 1, 2, 3
  // (W_2 capped by R - C + 1, then J_2 = 2): 3; k = 2 climbs 2, 3 (J_1 = 1):
  // 3. Round 2, slacks 1: the same bounds, so the rounds end.
  const RtaResult pair = rtaAnalysis(Tasks{task(1, 4), task(2, 4)}, 1);
  EXPECT_TRUE(pair.accepted);
  EXPECT_EQ(pair.bounds, (std::vector<std::int64_t>{3, 3}));
  EXPECT_DOUBLE_EQ(largestBoundRatio(pair, Tasks{task(1, 4), task(2, 4)}), 0.75);
  // Three halves on two cores: 2 ms each, ratio 1.
  const Tasks half3 = copies(3, task(kMs, 2 * kMs));
  const RtaResult halves = rtaAnalysis(half3, 2);
  EXPECT_EQ(halves.bounds, (std::vector<std::int64_t>(3, 2 * kMs)));
  EXPECT_DOUBLE_EQ(largestBoundRatio(halves, half3), 1.0);
  // Rejected: no ratio.
  const Tasks five = copies(5, task(1, 2));
  EXPECT_TRUE(std::isinf(largestBoundRatio(rtaAnalysis(five, 2), five)));
}

TEST(GlobalEdfTest, InputOutsideTheAnalysisIsRefused) {
  const struct {
    const char* label;
    Tasks tasks;
    std::uint32_t cores;
  } cases[] = {
      {"no core", {task(1, 2)}, 0},
      {"a negative cost", {task(-1, 2)}, 1},
      {"a period of 0", {{1, 0, 2}}, 1},
      {"a deadline of 0", {{0, 2, 0}}, 1},
      {"a period past the largest time", {task(1, kLargestAnalysisTime + 1)}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(gfbAccepts(c.tasks, c.cores), std::invalid_argument) << c.label;
    EXPECT_THROW(bakAccepts(c.tasks, c.cores), std::invalid_argument) << c.label;
    EXPECT_THROW(bclAccepts(c.tasks, c.cores), std::invalid_argument) << c.label;
    EXPECT_THROW(rtaAnalysis(c.tasks, c.cores), std::invalid_argument) << c.label;
  }
}

TEST(GlobalEdfTest, TaskSetsConvertToUnitsOnTheSafeSide) {
  TaskSet set;
  addTask(set, Task{0.1, 10.0, 7.5, std::nullopt});                    // six decimals: exact
  addTask(set, Task{0.1234567, 10.0000005, 9.9999995, std::nullopt});  // off the grid
  const std::vector<AnalysisTask> tasks = analysisTasks(set);
  EXPECT_EQ(tasks[0].cost, 100000);
  EXPECT_EQ(tasks[0].period, 10000000);
  EXPECT_EQ(tasks[0].deadline, 7500000);
  EXPECT_EQ(tasks[1].cost, 123457);       // up
  EXPECT_EQ(tasks[1].period, 10000000);   // down
  EXPECT_EQ(tasks[1].deadline, 9999999);  // down
  for (const double bad : {double{NAN}, double{INFINITY}, 2e9}) {
    TaskSet refused;
    addTask(refused, Task{1.0, bad, 1.0, std::nullopt});
    EXPECT_THROW(analysisTasks(refused), std::invalid_argument) << bad;
  }
}

TEST(GlobalEdfTest, ParsesTestLists) {
  using T = AnalysisTest;
  EXPECT_EQ(parseAnalysisTests("all"), (std::vector<T>{T::Gfb, T::Bak, T::Bcl, T::Rta}));
  EXPECT_EQ(parseAnalysisTests("rta,gfb"), (std::vector<T>{T::Gfb, T::Rta}));
  EXPECT_EQ(parseAnalysisTests("bcl,bcl"), (std::vector<T>{T::Bcl}));
  for (const char* bad : {"", "gfb,", "edf", "gfb,all", "GFB"}) {
    EXPECT_THROW(parseAnalysisTests(bad), std::invalid_argument) << bad;
  }
}

// Random constrained-deadline sets of 2 to 12 tasks on 1 to 8 cores.
Tasks randomSet(std::mt19937_64& engine, std::uint32_t& cores) {
  cores = std::uniform_int_distribution<std::uint32_t>(1, 8)(engine);
  const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 12)(engine);
  Tasks tasks;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t period = std::uniform_int_distribution<std::int64_t>(10, 1000)(engine);
    const std::int64_t deadline =
        std::uniform_int_distribution<std::int64_t>(period / 2, period)(engine);
    const std::int64_t cost = std::uniform_int_distribution<std::int64_t>(1, deadline)(engine);
    tasks.push_back({cost, period, deadline});
  }
  return tasks;
}

// RTA as published, step by step: R <- C_k + floor(sum min(I_i(R), R - C_k
// + 1) / M) from R = C_k, one step per iteration, and the rounds from
// R_i = D_i. rtaAnalysis moves R over the steps where the sum cannot reach
// the next fixed point; on small integer sets, where stepping is cheap, both
// must give the same bounds.
std::vector<std::int64_t> steppedRta(const Tasks& tasks, std::uint32_t cores) {
  const auto floorDiv = [](std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
  };
  std::vector<std::int64_t> responses;
  for (const AnalysisTask& t : tasks) responses.push_back(t.deadline);
  std::vector<std::int64_t> bounds = responses;
  for (bool shrank = true; shrank;) {
    shrank = false;
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      const AnalysisTask& task = tasks[k];
      std::int64_t r = task.cost;
      for (;;) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
          if (i == k) continue;
          const AnalysisTask& o = tasks[i];
          const std::int64_t reach = r + responses[i] - o.cost;
          const std::int64_t n = floorDiv(reach, o.period);
          const std::int64_t work = n * o.cost + std::min(o.cost, reach - n * o.period);
          const std::int64_t edfReach = task.deadline - (o.deadline - responses[i]);
          const std::int64_t m = edfReach > 0 ? edfReach / o.period : 0;
          const std::int64_t edf =
              edfReach > 0 ? m * o.cost + std::min(o.cost, edfReach - m * o.period) : 0;
          sum += std::min({work, edf, r - task.cost + 1});
        }
        const std::int64_t next = task.cost + sum / cores;
        if (next == r || next > task.deadline) {
          r = next;
          break;
        }
        r = next;
      }
      bounds[k] = r;
      if (r < responses[k]) {
        responses[k] = r;
        shrank = true;
      }
    }
  }
  return bounds;
}

TEST(GlobalEdfTest, RtaBoundsAreThoseOfThePublishedSteps) {
  std::mt19937_64 engine(33);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const std::uint32_t cores = std::uniform_int_distribution<std::uint32_t>(1, 4)(engine);
    const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 3 * cores + 2)(engine);
    Tasks tasks;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t period = std::uniform_int_distribution<std::int64_t>(5, 60)(engine);
      const std::int64_t deadline =
          std::uniform_int_distribution<std::int64_t>(period / 2 + 1, period)(engine);
      const std::int64_t cost = std::uniform_int_distribution<std::int64_t>(
          0, std::min<std::int64_t>(deadline, 12))(engine);
      tasks.push_back({cost, period, deadline});
    }
    const RtaResult rta = rtaAnalysis(tasks, cores);
    const std::vector<std::int64_t> stepped = steppedRta(tasks, cores);
    accepted += rta.accepted ? 1 : 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Past the deadline both say only that: the values may differ there.
      if (stepped[k] > tasks[k].deadline) {
        EXPECT_GT(rta.bounds[k], tasks[k].deadline) << trial << " task " << k;
      } else {
        EXPECT_EQ(rta.bounds[k], stepped[k]) << trial << " task " << k;
      }
    }
  }
  EXPECT_GT(accepted, 500);
  EXPECT_LT(accepted, 2500);
}

// Baker (RTSS 2003) generalises GFB's bound: for implicit deadlines his test
// at lambda = Umax is U <= M (1 - Umax) + Umax, so it accepts every set GFB
// accepts. On random implicit-deadline sets.
TEST(GlobalEdfTest, BakAcceptsEveryImplicitDeadlineSetGfbAccepts) {
  std::mt19937_64 engine(2003);
  int gfb = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    const std::uint32_t cores = std::uniform_int_distribution<std::uint32_t>(1, 8)(engine);
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 3 * cores)(engine);
    Tasks tasks;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t period = 10 * std::uniform_int_distribution<std::int64_t>(1, 10)(engine);
      tasks.push_back(task(std::uniform_int_distribution<std::int64_t>(0, period)(engine), period));
    }
    const bool byGfb = gfbAccepts(tasks, cores);
    gfb += byGfb ? 1 : 0;
    if (byGfb) {
      EXPECT_TRUE(bakAccepts(tasks, cores)) << trial;
    }
  }
  EXPECT_GT(gfb, 1000);
  EXPECT_LT(gfb, 4000);
}

// What holds of any sufficient test (a set of U > M cannot be scheduled),
// and of RTA's bounds (C_k <= R_k <= D_k once accepted), on many sets.
TEST(GlobalEdfTest, RandomSetsKeepTheNecessaryRelations) {
  std::mt19937_64 engine(20270104);
  int overloaded = 0;
  int rtaAccepted = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    std::uint32_t cores = 0;
    const Tasks tasks = randomSet(engine, cores);
    long double utilization = 0;
    for (const AnalysisTask& t : tasks) utilization += static_cast<long double>(t.cost) / t.period;
    if (utilization > cores) {
      ++overloaded;
      EXPECT_FALSE(gfbAccepts(tasks, cores)) << trial;
      EXPECT_FALSE(bakAccepts(tasks, cores)) << trial;
      EXPECT_FALSE(bclAccepts(tasks, cores)) << trial;
      EXPECT_FALSE(rtaAnalysis(tasks, cores).accepted) << trial;
    }
    const RtaResult rta = rtaAnalysis(tasks, cores);
    if (!rta.accepted) continue;
    ++rtaAccepted;
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      EXPECT_GE(rta.bounds[k], tasks[k].cost) << trial;
      EXPECT_LE(rta.bounds[k], tasks[k].deadline) << trial;
    }
  }
  EXPECT_GT(overloaded, 500);
  EXPECT_GT(rtaAccepted, 500);
}

}  // namespace

}  // namespace smsweep

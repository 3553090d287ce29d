// The two engines with lock requests. Every task releases at 0 and the
// generated periods are whole milliseconds, so many events coincide and the
// engines' tie orders give different schedules by design; both must keep the
// model's invariants and agree on average.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/simulate.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

struct Drawn {
  std::vector<Task> tasks;
  std::uint32_t cores = 0;
  double theta = 0.0;
};

// A generated set on `cores` cores at `load` per core, half of its tasks with
// a request for `sms` SMs drawn as for a task of `sectionShare` of its cost,
// and a Theta no shorter than `thetaFactor` times the longest section.
Drawn drawSet(RandomEngine& random, std::uint32_t cores, double load, std::uint32_t sms,
              double sectionShare = 1.0, double thetaFactor = 1.0) {
  const auto count = static_cast<std::uint32_t>(uniformInt(
      random, static_cast<std::int32_t>(2 * cores), static_cast<std::int32_t>(4 * cores)));
  TaskSet set = generateTaskSet(TaskSetGenerator{cores, 10, 100, count, load}, random);
  double longest = 0.0;
  for (Task& task : set.tasks) {
    if (canonical(random) < 0.5) {
      Task scaled = task;
      scaled.cost *= sectionShare;
      task.lockRequest = makeLockRequest(random, scaled, sms);
      longest = std::max(longest, task.lockRequest->durations[1]);
    }
  }
  return {set.tasks, cores, std::max(thetaFactor * longest, uniformReal(random, 1, 20))};
}

RunConfig config(const Drawn& d, std::uint32_t sms, SmPolicy policy, Engine engine,
                 double horizon) {
  RunConfig c;
  c.sms = sms;
  c.cores = d.cores;
  c.theta = d.theta;
  c.policy = policy;
  c.horizon = horizon;
  c.engine = engine;
  return c;
}

// CPU work of the jobs due by the horizon: their cost less the single-SM
// length of their section, which runs on the SMs instead.
double workDueBy(const std::vector<Task>& tasks, double horizon, double& largest) {
  double work = 0.0;
  largest = 0.0;
  for (const Task& task : tasks) {
    const double cpu = task.cost - (task.lockRequest ? task.lockRequest->durations[1] : 0.0);
    largest = std::max(largest, cpu);
    forEachRelease(task.period, horizon, [&](double t) {
      if (!(t + task.deadline > horizon)) work += cpu;
    });
  }
  return work;
}

TEST(EngineComparisonTest, NoMissFarBelowCapacity) {
  RandomEngine random;
  seed(random, 11);
  for (std::uint32_t set = 0; set < 100; ++set) {
    // Sections of at most a tenth of their task's cost, slices four times
    // the longest, and three quarters of every core idle.
    const Drawn d = drawSet(random, 2 + set % 3, 0.25, 4, 0.1, 4.0);
    for (const Engine engine : {Engine::Exact, Engine::Streaming}) {
      for (const SmPolicyRow& policy : kSmPolicies) {
        const RunOutcome outcome = simulate(d.tasks, config(d, 4, policy.policy, engine, 2000));
        EXPECT_EQ(outcome.deadlineMisses, 0u) << "set " << set;
        EXPECT_GT(outcome.releasedJobs, 0u) << "set " << set;
      }
    }
  }
}

TEST(EngineComparisonTest, OverloadForcesTheMissesExcessWorkImplies) {
  RandomEngine random;
  seed(random, 12);
  const double horizon = 1000;
  int overloaded = 0;
  for (std::uint32_t set = 0; set < 100; ++set) {
    const Drawn d = drawSet(random, 1 + set % 4, 2.0, 3, 0.1);
    double largest = 0.0;
    const double excess = workDueBy(d.tasks, horizon, largest) - d.cores * horizon;
    // Costs are capped at their periods, so a few sets fall short of the load.
    if (!(excess > 0)) continue;
    ++overloaded;
    // Jobs that meet deadlines inside the window ran all their work in it, and
    // M cores supply M x horizon; each missing job accounts for at most the
    // largest work.
    const auto least = static_cast<std::uint32_t>(std::ceil(excess / largest - 1e-9));
    for (const Engine engine : {Engine::Exact, Engine::Streaming}) {
      for (const SmPolicyRow& policy : kSmPolicies) {
        const RunOutcome outcome = simulate(d.tasks, config(d, 3, policy.policy, engine, horizon));
        EXPECT_GE(outcome.deadlineMisses, least) << "set " << set;
      }
    }
  }
  EXPECT_GT(overloaded, 80);
}

// Over a few hundred seeded sets, from light load to overload, the mean
// misses and the mean worst blocking of each policy agree within a few
// percent.
TEST(EngineComparisonTest, MeansAgreeOverSeededSets) {
  RandomEngine random;
  seed(random, 13);
  const std::uint32_t sms = 4;
  double misses[2][2] = {};    // [policy][engine]
  double blocking[2][2] = {};  // [policy][engine]
  for (std::uint32_t set = 0; set < 300; ++set) {
    const Drawn d = drawSet(random, 2 + set % 3, uniformReal(random, 0.4, 1.2), sms);
    for (const int policy : {0, 1}) {
      for (const int engine : {0, 1}) {
        const RunOutcome outcome =
            simulate(d.tasks, config(d, sms, kSmPolicies[policy].policy,
                                     engine == 0 ? Engine::Exact : Engine::Streaming, 3000));
        misses[policy][engine] += static_cast<double>(outcome.deadlineMisses);
        blocking[policy][engine] += outcome.worstBlocking;
      }
    }
  }
  for (const int policy : {0, 1}) {
    SCOPED_TRACE(policy == 0 ? "SMLP" : "whole pool");
    EXPECT_GT(misses[policy][0], 1000.0) << "the sets must include overload";
    EXPECT_NEAR(misses[policy][1] / misses[policy][0], 1.0, 0.03);
    EXPECT_NEAR(blocking[policy][1] / blocking[policy][0], 1.0, 0.03);
  }
}

}  // namespace

}  // namespace smsweep

#include "sim/sm_arbitration.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/exact_engine.h"
#include "sim/simulate.h"
#include "support/builders.h"

namespace smsweep {

namespace {

TEST(SmPolicyTest, ChoosesSmCountPerPolicy) {
  struct Case {
    const char* name;
    std::vector<double> durations;
    SmPolicy policy;
    std::vector<std::uint32_t> expectedForAvailable;  // for 1, 2, ..., H available
  };
  const Case cases[] = {
      {"smlp, gains up to 3", {0, 8, 4, 2, 2}, SmPolicy::SmlpPolicy, {1, 2, 3, 3}},
      {"smlp, flat from 2", {0, 6, 2, 2, 2}, SmPolicy::SmlpPolicy, {1, 2, 2, 2}},
      {"smlp, no gain", {0, 5, 5, 5}, SmPolicy::SmlpPolicy, {1, 1, 1}},
      {"whole pool", {0, 8, 4, 2, 2}, SmPolicy::WholePoolPolicy, {4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    const auto sms = static_cast<std::uint32_t>(c.durations.size() - 1);
    for (std::uint32_t available = 1; available <= sms; ++available) {
      EXPECT_EQ(chooseSms(c.policy, c.durations.data(), available, sms),
                c.expectedForAvailable[available - 1])
          << c.name << ", available " << available;
    }
  }
  const double zeros[] = {0, 1};
  EXPECT_EQ(smlpPolicy(zeros, 0), 0u) << "nothing available";
}

TEST(NextSliceBoundaryTest, InstantsNearABoundaryCountAsThatBoundary) {
  struct Case {
    double now;
    double expected;
  };
  const Case cases[] = {{0, 5}, {3, 5}, {5, 10}, {4.99995, 10}, {4.9998, 5}, {5.00005, 10}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(nextSliceBoundary(decimalGrid(5.0, 5, 0), c.now), c.expected)
        << "now " << c.now;
  }
  EXPECT_EQ(nextSliceBoundary(TimeGrid{}, 3.0), -1.0) << "no slicing";
}

// A run state with one released, waiting request per task, at time `now`.
struct ArbitrationFixture {
  std::vector<Task> tasks;
  ExactState e;
  Simulation& s = e.model;

  ArbitrationFixture(std::vector<Task> list, std::uint32_t sms, std::uint32_t cores, double theta)
      : tasks(std::move(list)) {
    RunConfig config;
    config.sms = sms;
    config.cores = cores;
    config.theta = theta;
    config.horizon = 1.0;  // one job per task
    setUpExact(e, tasks, config);
    for (std::uint32_t job = 0; job < s.jobs.size(); ++job) queueWaiting(e, s, job);
  }

  std::vector<Event> queuedRequestDone() const {
    std::vector<Event> done;
    for (const Event& event : e.eventQueue.items) {
      if (event.kind == EventKind::RequestDone) done.push_back(event);
    }
    return done;
  }
};

TEST(ArbitrateSmsTest, GrantsOnlySectionsEndingStrictlyBeforeTheBoundary) {
  struct Case {
    const char* name;
    double section;
    bool granted;
  };
  const Case cases[] = {{"ends at 4.9", 1.9, true}, {"ends exactly at 5", 2.0, false}};
  for (const Case& c : cases) {
    ArbitrationFixture f({makeTask(3, 10, 10, {0, c.section})}, 1, 1, 5.0);
    arbitrateSms(f.s, f.e, 3.0);
    EXPECT_EQ(f.queuedRequestDone().size(), c.granted ? 1u : 0u) << c.name;
    EXPECT_EQ(f.s.requestFifo.size(), c.granted ? 0u : 1u) << c.name;
  }
}

TEST(ArbitrateSmsTest, SectionOfExactlyThetaAtABoundaryIsNotGranted) {
  ArbitrationFixture f({makeTask(5, 10, 10, {0, 5})}, 1, 1, 5.0);
  arbitrateSms(f.s, f.e, 5.0);
  EXPECT_TRUE(f.queuedRequestDone().empty());
}

TEST(ArbitrateSmsTest, GrantTakesSmsAndSingleSmLengthFromTheJob) {
  // Three SMs give the shortest section (2), but the job loses durations[1].
  ArbitrationFixture f({makeTask(10, 20, 20, {0, 8, 4, 2, 2})}, 4, 2, 10.0);
  arbitrateSms(f.s, f.e, 0.0);
  const std::vector<Event> done = f.queuedRequestDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].time, 2.0);
  EXPECT_EQ(f.s.requests[0].grantedSms, 3u);
  EXPECT_EQ(f.s.availableSms, 1u);
  EXPECT_EQ(f.s.jobs[0].remaining, 2.0);
}

TEST(ArbitrateSmsTest, RequestThatDoesNotFitIsPassedOver) {
  // Head (deadline 5) needs 4 > boundary 3; the one behind fits and is granted.
  ArbitrationFixture f({makeTask(5, 10, 5, {0, 4}), makeTask(5, 10, 8, {0, 1})}, 1, 2, 3.0);
  arbitrateSms(f.s, f.e, 0.0);
  const std::vector<Event> done = f.queuedRequestDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].job, 1u);
  ASSERT_EQ(f.s.requestFifo.size(), 1u);
  EXPECT_EQ(f.s.requestFifo[0], 0u);
}

TEST(ArbitrateSmsTest, AdmitsAtMostMRequestsInDeadlineOrder) {
  // One core: only the earliest-deadline request is admitted; no SM is free.
  ArbitrationFixture f({makeTask(5, 10, 9, {0, 1}), makeTask(5, 10, 4, {0, 1})}, 1, 1, 0.0);
  f.s.availableSms = 0;
  arbitrateSms(f.s, f.e, 0.0);
  ASSERT_EQ(f.s.requestFifo.size(), 1u);
  EXPECT_EQ(f.s.requestFifo[0], 1u);
  EXPECT_EQ(f.e.waitingRequests.size(), 1u);
}

TEST(ArbitrateSmsTest, GrantAdmitsTheNextWaitingRequest) {
  // M = 1, H = 2, SMLP: the first request takes 1 SM, which frees a place in
  // the fifo for the second, which takes the remaining SM in the same call.
  ArbitrationFixture f({makeTask(5, 10, 4, {0, 1, 1}), makeTask(5, 10, 9, {0, 1, 1})}, 2, 1, 0.0);
  arbitrateSms(f.s, f.e, 0.0);
  EXPECT_EQ(f.queuedRequestDone().size(), 2u);
  EXPECT_EQ(f.s.availableSms, 0u);
  EXPECT_TRUE(f.s.requestFifo.empty());
}

struct ScenarioCase {
  const char* name;
  std::vector<Task> tasks;
  RunConfig config;
  std::uint32_t misses;
  double worstBlocking;
};

TEST(SmArbitrationScenarioTest, KnownAnswers) {
  const Task a = makeTask(10, 20, 20, {0, 8, 4, 2, 2});
  const Task b = makeTask(6, 20, 15, {0, 4, 2, 2, 2});
  const Task one = makeTask(5, 20, 20, {0, 3});
  const ScenarioCase cases[] = {
      // A takes 3 SMs until 2, B the last SM until 4; A runs 2..4, B 4..6.
      {"H4 M2 theta 10 smlp", {a, b}, runConfig(4, 2, 10, 20, SmPolicy::SmlpPolicy), 0, 0.0},
      // A takes all 4 SMs until 2; B waits from 0 and is granted at 2.
      {"H4 M2 theta 10 whole pool",
       {a, b},
       runConfig(4, 2, 10, 20, SmPolicy::WholePoolPolicy),
       0,
       2.0},
      // At 3, B would end at 6, past the boundary at 5; granted at 5.
      {"H1 M2 theta 5", {one, one}, runConfig(1, 2, 5, 20, SmPolicy::SmlpPolicy), 0, 5.0},
      {"H1 M2 no slicing", {one, one}, runConfig(1, 2, 0, 20, SmPolicy::SmlpPolicy), 0, 3.0},
  };
  for (const Engine engine : kEngines) {
    for (const ScenarioCase& c : cases) {
      RunConfig config = c.config;
      config.engine = engine;
      const RunOutcome outcome = simulate(c.tasks, config);
      EXPECT_EQ(outcome.deadlineMisses, c.misses) << c.name << ", " << engineName(engine);
      EXPECT_EQ(outcome.worstBlocking, c.worstBlocking) << c.name << ", " << engineName(engine);
      EXPECT_EQ(outcome.sms, c.config.sms) << c.name;
      EXPECT_EQ(outcome.policy, c.config.policy) << c.name;
    }
  }
}

}  // namespace

}  // namespace smsweep

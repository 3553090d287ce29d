#include "sim/exact_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "support/builders.h"

namespace smsweep {

namespace {

// A run covers its window [0, horizon]: events up to and including the
// horizon are handled, none after it; jobs not completed by the horizon are
// misses when their deadline is not after it; requests still waiting at the
// horizon count towards the worst blocking with what they accrued by then.
// Every schedule below is short enough to follow by hand.
TEST(EventLoopTest, KnownAnswerSchedules) {
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    RunConfig config;
    std::uint32_t misses;
    std::uint32_t unfinished;
    double worstBlocking;
  };
  const std::vector<double> six = {0, 6};
  const Case cases[] = {
      // Job at 0 runs 0..2; the job at 5 takes the core and, with the queue
      // empty, completes at 7.
      {"one core, no slicing", {makeTask(2, 5, 5)}, runConfig(1, 1, 0, 10), 0, 0, 0.0},
      // Boundaries keep the queue busy until 9; the second job completes at 7.
      {"one core, theta 1", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, 10), 0, 0, 0.0},
      // Two jobs of cost 3 on one core with deadline 5: the second ends at 6.
      {"miss on one core",
       {makeTask(3, 10, 5), makeTask(3, 10, 5)},
       runConfig(1, 1, 1, 10),
       1,
       0,
       0.0},
      // Completing exactly at the deadline is no miss.
      {"completion at the deadline",
       {makeTask(2, 10, 4), makeTask(2, 10, 4)},
       runConfig(1, 1, 1, 10),
       0,
       0,
       0.0},
      {"horizon 0", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, 0), 0, 0, 0.0},
      {"negative horizon", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, -5), 0, 0, 0.0},
      {"no tasks", {}, runConfig(2, 2, 1, 10), 0, 0, 0.0},
      // One job runs 0..9 (miss, deadline 5); the other two never start and
      // are due at 5, before the horizon.
      {"overload: three 9/10/5 on one core",
       {makeTask(9, 10, 5), makeTask(9, 10, 5), makeTask(9, 10, 5)},
       runConfig(1, 1, 1, 10),
       3,
       2,
       0.0},
      // Runs 0..10 of its 15; due at the horizon.
      {"overload: 15/10/10 alone", {makeTask(15, 10, 10)}, runConfig(1, 1, 1, 10), 1, 1, 0.0},
      // Both complete exactly at the horizon: handled, and no miss.
      {"completions at the horizon",
       {makeTask(10, 10, 10), makeTask(10, 10, 10)},
       runConfig(1, 2, 1, 10),
       0,
       0,
       0.0},
      {"utilisation 0.65 on one core",
       {makeTask(2, 5, 5), makeTask(1, 4, 4)},
       runConfig(1, 1, 0, 20),
       0,
       0,
       0.0},
      // 3/4/4 and 3/6/6, utilisation 1.25: 0..3 a(0), 3..6 b(0), 6..9 a(4)
      // (miss, due 8), 9..12 one of a(8) and b(6), both due 12; the other is
      // unfinished and due at the horizon.
      {"overload, one core, no lock requests",
       {makeTask(3, 4, 4), makeTask(3, 6, 6)},
       runConfig(1, 1, 0, 12),
       2,
       1,
       0.0},
      // Three 5/5/5 on two cores: at 5 the late job of 0 and one job of 5
      // run until 10 (one miss); two jobs of 5, due 10, never start.
      {"overload, two cores, no lock requests",
       {makeTask(5, 5, 5), makeTask(5, 5, 5), makeTask(5, 5, 5)},
       runConfig(1, 2, 0, 10),
       3,
       2,
       0.0},
      // A holds the SM 0..3 and runs 3..4; B waits 3, holds the SM 3..6 and
      // runs 6..7, after its deadline 6.
      {"overload, one core, lock requests",
       {makeTask(4, 10, 5, {0, 3}), makeTask(4, 10, 6, {0, 3})},
       runConfig(1, 1, 0, 10),
       1,
       0,
       3.0},
      // One SM, sections of 4: A 0..4, B 4..8 (waited 4), C from 8 (waited
      // 8) until 12, past the horizon, so C is unfinished and due at 10.
      {"overload, two cores, lock requests",
       {makeTask(4, 10, 10, {0, 4}), makeTask(4, 10, 10, {0, 4}), makeTask(4, 10, 10, {0, 4})},
       runConfig(1, 2, 0, 10),
       1,
       1,
       8.0},
      // A's section 0..6; B's from 6 to 12 ends past the horizon; C, admitted
      // at 6, still waits in the request queue at 10, having waited 10.
      {"request waiting at the horizon",
       {makeTask(6, 10, 10, six), makeTask(6, 10, 10, six), makeTask(6, 10, 10, six)},
       runConfig(1, 1, 0, 10),
       2,
       2,
       10.0},
      // A holds the only SM past the horizon; Z (deadline 15) runs 0..10. X
      // (deadline 12) is admitted and accrues nothing behind Z; Y (deadline
      // 18) stays in the waiting queue and accrues all 10. No deadline lies
      // inside the window, so nothing is missed.
      {"request in the waiting queue at the horizon",
       {makeTask(11, 20, 20, {0, 11}), makeTask(10, 20, 15), makeTask(1, 20, 12, {0, 1}),
        makeTask(1, 20, 18, {0, 1})},
       runConfig(1, 1, 0, 10),
       0,
       3,
       10.0},
      // The job of 5 (due 17) runs 8..10 and is unfinished, but not late.
      {"unfinished, due after the horizon",
       {makeTask(8, 5, 12)},
       runConfig(1, 1, 0, 10),
       0,
       1,
       0.0},
      {"unfinished, due at the horizon", {makeTask(8, 20, 5)}, runConfig(1, 1, 0, 5), 1, 1, 0.0},
      // A holds the only SM past the horizon; B waits all 20 ms with every
      // core idle. Both are due at the horizon.
      {"request starved with every core idle",
       {makeTask(35, 40, 20, {0, 30}), makeTask(1, 40, 20, {0, 1})},
       runConfig(1, 1, 0, 20),
       2,
       2,
       20.0},
  };
  // No tie decides any of these, so both engines give the same answers.
  for (const Engine engine : kEngines) {
    for (const Case& c : cases) {
      RunConfig config = c.config;
      config.engine = engine;
      const RunOutcome outcome = simulate(c.tasks, config);
      EXPECT_EQ(outcome.deadlineMisses, c.misses) << c.name << ", " << engineName(engine);
      EXPECT_EQ(outcome.unfinishedJobs, c.unfinished) << c.name << ", " << engineName(engine);
      EXPECT_EQ(outcome.worstBlocking, c.worstBlocking) << c.name << ", " << engineName(engine);
      EXPECT_EQ(outcome.cores, c.config.cores) << c.name;
      EXPECT_EQ(outcome.theta, c.config.theta) << c.name;
    }
  }
}

// Steps the loop by hand to see which jobs completed: a job whose core is -1
// and whose remaining work is 0 has completed.
std::vector<bool> completedJobs(const std::vector<Task>& tasks, const RunConfig& c) {
  ExactState e;
  Simulation& s = e.model;
  setUpExact(e, tasks, c);
  runEventLoop(e);
  std::vector<bool> done;
  for (const Job& job : s.jobs) done.push_back(job.core == -1 && job.remaining <= 0.0);
  return done;
}

TEST(EventLoopTest, RunningJobsCompleteAfterTheQueueRunsEmpty) {
  const std::vector<Task> tasks = {makeTask(2, 5, 5)};
  // Without slicing the queue is empty after the release at 5; the job
  // released then still completes, at 7.
  EXPECT_EQ(completedJobs(tasks, runConfig(1, 1, 0, 10)), (std::vector<bool>{true, true}));
  EXPECT_EQ(completedJobs(tasks, runConfig(1, 1, 1, 10)), (std::vector<bool>{true, true}));
}

TEST(EventLoopTest, NoEventAfterTheHorizonIsHandled) {
  // The section of 12 is granted at 0 and ends after the horizon of 10: its
  // job never becomes ready.
  ExactState e;
  Simulation& s = e.model;
  const std::vector<Task> tasks = {makeTask(13, 20, 20, {0, 12})};
  setUpExact(e, tasks, runConfig(1, 1, 0, 10));
  runEventLoop(e);
  EXPECT_EQ(s.eventsHandled, 1u);
  EXPECT_EQ(s.coreJobs[0], kNone);
  EXPECT_EQ(s.outcome.unfinishedJobs, 1u);
  EXPECT_EQ(s.outcome.deadlineMisses, 0u);
}

TEST(EventLoopTest, JobsAndEventsCoverTheHorizon) {
  struct Case {
    const char* name;
    double period;
    double horizon;
    std::size_t jobs;
  };
  const Case cases[] = {
      {"period divides horizon", 5, 20, 4},
      {"period beyond horizon", 50, 20, 1},
      {"fractional period", 7.5, 20, 3},
  };
  for (const Case& c : cases) {
    ExactState e;
    Simulation& s = e.model;
    const std::vector<Task> tasks = {makeTask(1, c.period, c.period)};
    setUpExact(e, tasks, runConfig(1, 1, 4, c.horizon));
    EXPECT_EQ(s.jobs.size(), c.jobs) << c.name;
    EXPECT_EQ(countReleases(tasks[0], c.horizon), c.jobs) << c.name;
    // Release events plus boundaries at 0, 4, ..., strictly before the horizon.
    EXPECT_EQ(e.eventQueue.size(), c.jobs + 5) << c.name;
  }
}

// A backlog that grows with the horizon: the cores fall behind (utilisation
// 2 on one core: ready jobs pile up), the SMs do (sections of 3 ms every 4
// ms from two tasks on one SM: requests wait), or both (on one core at
// utilisation 3, most requests are never issued). The run-size estimate
// counts what a run holds when its cores fall behind; requests that pile
// up are not foreseen, and a run given the estimate as its
// ceiling stops, holding no more than that, instead of outgrowing it.
TEST(EventLoopTest, RunSizeCountsTheReadyBacklogAndTheCeilingStopsWaitingOnes) {
  const std::vector<Task> coresBehind = {makeTask(7, 10, 10), makeTask(9, 15, 12),
                                         makeTask(20, 35, 35), makeTask(1, 4, 4)};
  const std::vector<Task> smsBehind = {makeTask(2, 4, 4, {0, 3}), makeTask(2, 4, 4, {0, 3})};
  std::vector<Task> both = coresBehind;
  both.insert(both.end(), smsBehind.begin(), smsBehind.end());
  struct Case {
    const char* name;
    const std::vector<Task>& tasks;
    std::uint32_t cores;
    bool stops;
  };
  const Case cases[] = {{"cores behind", coresBehind, 1, false},
                        {"SMs behind", smsBehind, 2, true},
                        {"both, the cores far behind", both, 1, false}};
  constexpr double kHorizon = 1e5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactState free;
    setUpExact(free, c.tasks, runConfig(1, c.cores, 0, kHorizon));
    runEventLoop(free);
    EXPECT_GT(free.model.outcome.unfinishedJobs, 10000u) << "the fixture builds a backlog";
    const double estimate = estimateRunSize(c.tasks, c.cores, kHorizon, 0).bytes +
                            fixedRunBytes(c.tasks.size(), c.cores);
    EXPECT_EQ(static_cast<double>(heldBytes(free)) <= estimate, !c.stops);

    RunConfig bounded = runConfig(1, c.cores, 0, kHorizon);
    bounded.memoryCeiling = static_cast<std::uint64_t>(estimate);
    const RunOutcome outcome = simulate(c.tasks, bounded);
    EXPECT_EQ(outcome.outgrewBytes != 0, c.stops);
    if (c.stops) {
      EXPECT_GT(static_cast<double>(outcome.outgrewBytes), estimate);
    } else {
      EXPECT_EQ(outcome.unfinishedJobs, free.model.outcome.unfinishedJobs);
    }
  }
}

TEST(EventLoopTest, JobsWithoutLockRequestCarryNoRequestState) {
  ExactState e;
  Simulation& s = e.model;
  const std::vector<Task> tasks = {makeTask(1, 10, 10), makeTask(1, 10, 10, {0, 0.5})};
  setUpExact(e, tasks, runConfig(1, 1, 0, 20));
  ASSERT_EQ(s.jobs.size(), 4u);
  EXPECT_EQ(s.jobs[0].request, kNone);
  EXPECT_EQ(s.jobs[1].request, kNone);
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_EQ(s.jobs[2].request, 0u);
  EXPECT_EQ(s.requests[1].job, 3u);
  EXPECT_EQ(s.requests[1].durations, tasks[1].lockRequest->durations.data());
}

TEST(EventLoopTest, RunLeavesTheTemplateRequestUnchanged) {
  const std::vector<Task> tasks = {makeTask(4, 10, 10, {0, 2, 1}), makeTask(4, 10, 10, {0, 2, 1})};
  for (const Engine engine : kEngines) {
    // Whole pool: the second request of each round waits 1 ms for the first.
    const RunOutcome outcome =
        simulate(tasks, runConfig(2, 1, 0, 30, SmPolicy::WholePoolPolicy, engine));
    EXPECT_EQ(outcome.worstBlocking, 1.0) << engineName(engine);
    for (const Task& task : tasks) {
      EXPECT_EQ(task.lockRequest->durations, (std::vector<double>{0, 2, 1})) << engineName(engine);
    }
  }
}

// The outcome tells the sweep, which prints the message; the run goes on.
TEST(EventLoopTest, UnknownEventKindIsReportedInTheOutcomeAndIgnored) {
  const std::vector<Task> tasks = {makeTask(2, 5, 5)};
  ExactState e;
  Simulation& s = e.model;
  setUpExact(e, tasks, runConfig(1, 1, 1, 10));
  e.eventQueue.push({2.5, kNone, static_cast<EventKind>(7)});
  e.eventQueue.push({4.0, kNone, static_cast<EventKind>(9)});
  runEventLoop(e);
  EXPECT_EQ(s.outcome.deadlineMisses, 0u);
  EXPECT_EQ(s.outcome.releasedJobs, 2u);
  EXPECT_EQ(s.outcome.unknownEvents, 2u);
  EXPECT_EQ(s.outcome.firstUnknownEvent, 2.5);
  ExactState te;
  Simulation& t = te.model;
  setUpExact(te, tasks, runConfig(1, 1, 1, 10));
  runEventLoop(te);
  EXPECT_EQ(t.outcome.unknownEvents, 0u);
}

TEST(EventLoopTest, RejectsRunsItCannotSimulate) {
  ExactState e;
  const std::vector<Task> negative = {makeTask(1, -10, 10)};
  EXPECT_THROW(setUpExact(e, negative, runConfig(1, 1, 0, 20)), std::invalid_argument);
  ExactState te;
  const std::vector<Task> shortTable = {makeTask(1, 10, 10, {0, 1})};
  EXPECT_THROW(setUpExact(te, shortTable, runConfig(2, 1, 0, 20)), std::invalid_argument);
  ExactState ue;
  EXPECT_THROW(setUpExact(ue, {}, runConfig(1, 0, 0, 20)), std::invalid_argument);
}

}  // namespace

}  // namespace smsweep

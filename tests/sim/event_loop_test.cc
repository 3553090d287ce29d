/*
 * Pins what the event loop reports on schedules small enough to work by hand. Some tests go
 * through simulate and compare the outcome. Others call setUpSimulation, which fills the jobs, the
 * requests and the event queue, and then runEventLoop on the same Simulation, so initial state has
 * to be read, and extra events pushed, between those two calls. The remaining checks cover input
 * that setup refuses with an exception.
 */
#include "sim/event_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_test_util.h"

namespace {

TEST(EventLoopTest, KnownAnswerSchedules) {
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    RunConfig config;
    std::uint32_t misses;
    double worstBlocking;
  };
  const Case cases[] = {
      // Job at 0 runs 0..2; the job at 5 takes the core, but no queued event
      // follows, so the loop stops with it unfinished.
      {"one core, no slicing", {makeTask(2, 5, 5)}, runConfig(1, 1, 0, 10), 0, 0.0},
      // Boundaries keep the queue busy until 9; the second job completes at 7.
      {"one core, theta 1", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, 10), 0, 0.0},
      // Two jobs of cost 3 on one core with deadline 5: the second ends at 6.
      {"miss on one core",
       {makeTask(3, 10, 5), makeTask(3, 10, 5)},
       runConfig(1, 1, 1, 10),
       1,
       0.0},
      // Completing exactly at the deadline is no miss.
      {"completion at the deadline",
       {makeTask(2, 10, 4), makeTask(2, 10, 4)},
       runConfig(1, 1, 1, 10),
       0,
       0.0},
      {"horizon 0", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, 0), 0, 0.0},
      {"negative horizon", {makeTask(2, 5, 5)}, runConfig(1, 1, 1, -5), 0, 0.0},
      {"no tasks", {}, runConfig(2, 2, 1, 10), 0, 0.0},
  };
  for (const Case& c : cases) {
    const RunOutcome outcome = simulate(c.tasks, c.config, standardConsole());
    EXPECT_EQ(outcome.deadlineMisses, c.misses) << c.name;
    // Exact comparison is sound here: no case has a lock request, so the blocking is plain zero
    // and not a rounded sum.
    EXPECT_EQ(outcome.worstBlocking, c.worstBlocking) << c.name;
    // The configuration is echoed even when there is nothing to simulate, as with no tasks or a
    // horizon of 0 or less.
    EXPECT_EQ(outcome.cores, c.config.cores) << c.name;
    EXPECT_EQ(outcome.theta, c.config.theta) << c.name;
  }
}

// Steps the loop by hand to see which jobs completed: a job whose core is -1
// and whose remaining work is 0 has completed.
std::vector<bool> completedJobs(const std::vector<Task>& tasks, const RunConfig& c) {
  Simulation s;
  setUpSimulation(s, tasks, c, standardConsole());
  runEventLoop(s);
  std::vector<bool> done;
  for (const Job& job : s.jobs) done.push_back(job.core == -1 && job.remaining <= 0.0);
  return done;
}

// With theta 0 the queue holds just the releases at 0 and 5, so nothing advances the second job
// after it starts. With theta 1 the boundaries run on to 9, past its completion at 7.
TEST(EventLoopTest, LoopStopsWhenTheQueueRunsEmpty) {
  const std::vector<Task> tasks = {makeTask(2, 5, 5)};
  EXPECT_EQ(completedJobs(tasks, runConfig(1, 1, 0, 10)), (std::vector<bool>{true, false}));
  EXPECT_EQ(completedJobs(tasks, runConfig(1, 1, 1, 10)), (std::vector<bool>{true, true}));
}

TEST(EventLoopTest, JobsAndEventsCoverTheHorizon) {
  struct Case {
    const char* name;
    double period;
    double horizon;
    std::size_t jobs;
  };
  // A release exactly at the horizon is not counted: period 5 gives 0, 5, 10 and 15 but not 20,
  // and period 7.5 gives 0, 7.5 and 15. The first release is at 0, so a period of 50 still yields
  // one job.
  const Case cases[] = {
      {"period divides horizon", 5, 20, 4},
      {"period beyond horizon", 50, 20, 1},
      {"fractional period", 7.5, 20, 3},
  };
  for (const Case& c : cases) {
    Simulation s;
    const std::vector<Task> tasks = {makeTask(1, c.period, c.period)};
    setUpSimulation(s, tasks, runConfig(1, 1, 4, c.horizon), standardConsole());
    EXPECT_EQ(s.jobs.size(), c.jobs) << c.name;
    EXPECT_EQ(countReleases(tasks[0], c.horizon), c.jobs) << c.name;
    // Release events plus boundaries at 0, 4, ..., strictly before the horizon.
    EXPECT_EQ(s.eventQueue.size(), c.jobs + 5) << c.name;
  }
}

TEST(EventLoopTest, JobsWithoutLockRequestCarryNoRequestState) {
  Simulation s;
  const std::vector<Task> tasks = {makeTask(1, 10, 10), makeTask(1, 10, 10, {0, 0.5})};
  setUpSimulation(s, tasks, runConfig(1, 1, 0, 20), standardConsole());
  // Jobs are stored task by task, two per task here, so jobs 2 and 3 belong to the task with the
  // lock request. Requests have their own numbering: request 0 goes with job 2 and request 1 with
  // job 3.
  ASSERT_EQ(s.jobs.size(), 4u);
  EXPECT_EQ(s.jobs[0].request, kNone);
  EXPECT_EQ(s.jobs[1].request, kNone);
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_EQ(s.jobs[2].request, 0u);
  EXPECT_EQ(s.requests[1].job, 3u);
  EXPECT_EQ(s.requests[1].releaseTime, -1.0);
  // The request points into the task's own table instead of copying it, so the task vector must
  // outlive the Simulation and stay unmodified.
  EXPECT_EQ(s.requests[1].durations, tasks[1].lockRequest->durations.data());
}

TEST(EventLoopTest, RunLeavesTheTemplateRequestUnchanged) {
  const std::vector<Task> tasks = {makeTask(4, 10, 10, {0, 2, 1}), makeTask(4, 10, 10, {0, 2, 1})};
  // Whole pool: the second request of each round waits 1 ms for the first.
  const RunOutcome outcome = simulate(tasks, runConfig(2, 1, 0, 30, false), standardConsole());
  // The table is indexed by SMs granted: with both SMs a section lasts 1 ms, which is what the
  // second request waits.
  EXPECT_EQ(outcome.worstBlocking, 1.0);
  // One template serves the jobs released at 0, 10 and 20, so per-job state written into it would
  // leak from one job to the next.
  for (const Task& task : tasks) {
    EXPECT_EQ(task.lockRequest->durations, (std::vector<double>{0, 2, 1}));
    EXPECT_EQ(task.lockRequest->grantedSms, 0u);
    EXPECT_EQ(task.lockRequest->blocking, 0.0);
  }
}

TEST(EventLoopTest, UnknownEventKindIsReportedAndIgnored) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  Console console(capture);
  const std::vector<Task> tasks = {makeTask(2, 5, 5)};
  Simulation s;
  setUpSimulation(s, tasks, runConfig(1, 1, 1, 10), console);
  // Pushed after setup, at a time between the boundaries at 2 and 3, so the loop meets it in
  // mid-run with ordinary events still to come.
  s.eventQueue.push({2.5, kNone, static_cast<EventKind>(7)});
  runEventLoop(s);
  EXPECT_EQ(s.outcome.deadlineMisses, 0u);
  // The loop's writing left the file position at the end, so reading needs a rewind first.
  std::rewind(capture);
  char buffer[128] = {};
  ASSERT_NE(std::fgets(buffer, sizeof buffer, capture), nullptr);
  EXPECT_EQ(std::string(buffer), "Error: Unknown event at time 2.500000\n");
  std::fclose(capture);
}

TEST(EventLoopTest, RejectsRunsItCannotSimulate) {
  Simulation s;
  const std::vector<Task> negative = {makeTask(1, -10, 10)};
  EXPECT_THROW(setUpSimulation(s, negative, runConfig(1, 1, 0, 20), standardConsole()),
               std::invalid_argument);
  Simulation t;
  // Two entries cover grants of 0 and 1 SM, but the pool has 2, so a grant of the whole pool would
  // have no duration.
  const std::vector<Task> shortTable = {makeTask(1, 10, 10, {0, 1})};
  EXPECT_THROW(setUpSimulation(t, shortTable, runConfig(2, 1, 0, 20), standardConsole()),
               std::invalid_argument);
  Simulation u;
  EXPECT_THROW(setUpSimulation(u, {}, runConfig(1, 0, 0, 20), standardConsole()),
               std::invalid_argument);
}

}  // namespace

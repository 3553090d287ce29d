#include "sweep/configuration_sweep.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ranges/value_range.h"
#include "sim/sm_policy.h"
#include "support/builders.h"
#include "support/captured_stream.h"
#include "support/policy_rows.h"
#include "sweep/make_lock_request.h"

namespace smsweep {

namespace {

// Replays on `twin` the draws a sweep makes for one H: every task's decision,
// then a selected task's request. Returns the longest duration drawn.
double replayDraws(RandomEngine& twin, const TaskSet& taskSet, double lockProbability,
                   std::uint32_t sms) {
  double longest = 0.0;
  for (const Task& task : taskSet.tasks) {
    if (lockProbability > canonical(twin)) {
      const LockRequest request = makeLockRequest(twin, task, sms);
      longest =
          std::max(longest, *std::max_element(request.durations.begin(), request.durations.end()));
    }
  }
  return longest;
}

constexpr double kNoLocks = 1e-300;  // below every decision draw but an exact 0
constexpr double kAllLock = 2.0;     // above every decision draw

class RunSweepTest : public testing::Test {
 protected:
  // Three tasks whose utilisations sum to 0.65; hyperperiod 20.
  static TaskSet lightSet() {
    return taskSetOf({periodicTask(1.0, 4.0), periodicTask(1.0, 5.0), periodicTask(1.0, 5.0)});
  }

  // Sections up to 5 ms long on a loaded pair of cores.
  static TaskSet heavySet() {
    return taskSetOf({periodicTask(3.0, 10.0), periodicTask(5.0, 20.0), periodicTask(2.0, 8.0),
                      periodicTask(4.0, 40.0)});
  }

  std::vector<ResultRow> sweep(ExperimentContext& context, double horizon, int threads = 4,
                               const SweepLabels& labels = {},
                               SweepEnvironment environment = SweepEnvironment{}) {
    Console console(console_.get());
    environment.console = &console;
    environment.runsAtOnce = static_cast<unsigned>(threads);
    std::vector<ResultRow> rows;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      runSweep(context, labels, horizon, environment,
               [&rows](const ResultRow& row) { rows.push_back(row); });
    });
    return rows;
  }

  static std::string text(const std::vector<ResultRow>& rows) {
    std::string all;
    for (const ResultRow& row : rows) all += formatResultRow(row);
    return all;
  }

  CapturedStream console_;
};

TEST_F(RunSweepTest, OneRowPerPolicyInThetaThenPolicyOrderForEveryH) {
  const SweepParameters p = makeSweepParameters(2, 7, 2, 1.0, 3.0, 1.0, kNoLocks, 3);
  const auto context = makeExperimentContext(lightSet(), p, 5);
  const std::vector<ResultRow> rows = sweep(*context, 20.0);

  const std::uint32_t hs[] = {2, 4, 6};
  const double thetas[] = {1.0, 2.0, 3.0};
  ASSERT_EQ(rows.size(), 9 * kSmPolicyCount);
  EXPECT_EQ(maximumRuns(p), 9 * kSmPolicyCount);
  std::size_t n = 0;
  for (const std::uint32_t h : hs) {
    for (const double theta : thetas) {
      for (const SmPolicyRow& policy : kSmPolicies) {
        SCOPED_TRACE(testing::Message() << "row " << n);
        const ResultRow& row = rows[n++];
        EXPECT_EQ(row.sms, h);
        EXPECT_EQ(row.theta, theta);
        EXPECT_EQ(row.policy, policy.policy);
        EXPECT_EQ(row.cores, 3u);
        EXPECT_EQ(row.taskCount, 3u);
      }
    }
  }
}

TEST_F(RunSweepTest, RowsCarryTheLabelsOrTheTaskSetUtilisation) {
  struct Case {
    const char* name;
    SweepLabels labels;
    const char* rowStart;  // every policy's row, up to its SMLP column
  };
  const Case cases[] = {
      {"SimulateModeDefaults", SweepLabels{}, "1,3,0.650000,-1.000000,-1.000000,2,4,5.000000,"},
      {"BatchLabels", SweepLabels{7, 0.3, 10.0, 100.0},
       "7,3,0.300000,10.000000,100.000000,2,4,5.000000,"},
      {"ZeroUtilisationIsKept", SweepLabels{0, 0.0, 1.0, 2.0},
       "0,3,0.000000,1.000000,2.000000,2,4,5.000000,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context =
        makeExperimentContext(lightSet(), makeSweepParameters(4, 4, 1, 5.0, 5.0, 1.0, kNoLocks), 5);
    EXPECT_EQ(text(sweep(*context, 20.0, 4, c.labels)),
              rowsOfEveryPolicy(c.rowStart, ",0.000000,0"));
  }
}

// usum is the set's 1/4 + 1/5 + 1/5 = 0.65 on its own where u is the total
// utilisation (-s), and 0.65 / M = 0.325 where u is a target normalised by M.
TEST_F(RunSweepTest, JobColumnsEndInTheAchievedUtilisationNormalisedAsUIs) {
  struct Case {
    const char* name;
    SweepLabels labels;
    const char* row;
  };
  const Case cases[] = {
      {"TotalUtilisation", SweepLabels{},
       "1,3,0.650000,-1.000000,-1.000000,2,4,5.000000,1,0.000000,0,13,0,0.250000,0.650000\n"},
      {"NormalisedTarget", SweepLabels{7, 0.3, 10.0, 100.0},
       "7,3,0.300000,10.000000,100.000000,2,4,5.000000,1,0.000000,0,13,0,0.250000,0.325000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepParameters p = makeSweepParameters(4, 4, 1, 5.0, 5.0, 1.0, kNoLocks);
    p.columns.jobs = true;
    const auto context = makeExperimentContext(lightSet(), p, 5);
    const std::vector<ResultRow> rows = sweep(*context, 20.0, 4, c.labels);
    ASSERT_EQ(rows.size(), kSmPolicyCount);
    EXPECT_EQ(formatResultRow(rows[0]), c.row);
  }
}

TEST_F(RunSweepTest, ThetaShorterThanTheLongestSectionOfItsHIsSkipped) {
  const SweepParameters p = makeSweepParameters(2, 4, 1, 0.5, 6.0, 0.5, kAllLock);
  const TaskSet tasks = heavySet();
  const auto context = makeExperimentContext(tasks, p, 11);
  // Counted first: the count replays the draws on a copy of the engine.
  const std::uint64_t counted = sweepRunCount(*context);
  const std::vector<ResultRow> rows = sweep(*context, 80.0);

  RandomEngine twin;
  seed(twin, 11);
  const std::vector<double> thetas = thetaValues(p.theta);
  std::vector<ResultRow> expected;
  bool someSkipped = false;
  for (const std::uint32_t h : smCounts(p.hMin, p.hMax, p.hStep)) {
    const double longest = replayDraws(twin, tasks, p.lockProbability, h);
    for (const double theta : thetas) {
      if (theta < longest) {
        someSkipped = true;
        continue;
      }
      for (const SmPolicyRow& policy : kSmPolicies) {
        ResultRow row;
        row.sms = h;
        row.theta = theta;
        row.policy = policy.policy;
        expected.push_back(row);
      }
    }
  }
  ASSERT_TRUE(someSkipped) << "the sections drawn are all too short to skip a Theta";
  EXPECT_EQ(counted, expected.size());
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(rows[i].sms, expected[i].sms);
    EXPECT_EQ(rows[i].theta, expected[i].theta);
    EXPECT_EQ(rows[i].policy, expected[i].policy);
  }
  // Every task drew a request for the last H, and keeps it.
  for (const Task& task : context->taskSet.tasks) {
    ASSERT_TRUE(task.lockRequest.has_value());
    EXPECT_EQ(task.lockRequest->durations.size(), 5u);
  }
  EXPECT_EQ(nextWord(context->requestEngine), nextWord(twin));
}

TEST_F(RunSweepTest, ThetaEqualToTheLongestSectionRunsAndOneJustBelowDoesNot) {
  const TaskSet tasks = heavySet();
  RandomEngine twin;
  seed(twin, 23);
  const double longest = replayDraws(twin, tasks, kAllLock, 3);
  ASSERT_GT(longest, 0.0);
  struct Case {
    const char* name;
    double theta;
    std::size_t rows;
  };
  const Case cases[] = {
      {"Equal", longest, kSmPolicyCount},
      {"JustBelow", std::nextafter(longest, 0.0), 0},
      {"JustAbove", std::nextafter(longest, 100.0), kSmPolicyCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = makeExperimentContext(
        tasks, makeSweepParameters(3, 3, 1, c.theta, c.theta, 1.0, kAllLock), 23);
    EXPECT_EQ(sweepRunCount(*context), c.rows);
    const std::vector<ResultRow> rows = sweep(*context, 40.0);
    ASSERT_EQ(rows.size(), c.rows);
    for (const ResultRow& row : rows) EXPECT_EQ(row.theta, c.theta);
  }
}

TEST_F(RunSweepTest, EmptyRangesWriteNothingButThetaOnlyStillDraws) {
  struct Case {
    const char* name;
    SweepParameters parameters;
    std::vector<std::uint32_t> drawnFor;  // the H values whose draws are replayed
  };
  const Case cases[] = {
      {"ThetaMinimumAboveMaximum", makeSweepParameters(1, 3, 1, 5.0, 1.0, 1.0, 0.5), {1, 2, 3}},
      {"HMinimumAboveMaximum", makeSweepParameters(3, 1, 1, 1.0, 5.0, 1.0, 0.5), {}},
  };
  const TaskSet tasks = heavySet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = makeExperimentContext(tasks, c.parameters, 31);
    EXPECT_EQ(sweepRunCount(*context), 0u);
    EXPECT_TRUE(sweep(*context, 40.0).empty());
    RandomEngine twin;
    seed(twin, 31);
    for (const std::uint32_t h : c.drawnFor) replayDraws(twin, tasks, 0.5, h);
    EXPECT_EQ(nextWord(context->requestEngine), nextWord(twin));
  }
}

TEST_F(RunSweepTest, WithoutRequestsEveryThetaRunsAndOldRequestsAreDropped) {
  const auto context =
      makeExperimentContext(heavySet(), makeSweepParameters(2, 2, 1, 0.1, 0.3, 0.1, kNoLocks), 3);
  // A request left over from an earlier H must not count for this one.
  context->taskSet.tasks[1].lockRequest = LockRequest{{0.0, 1000.0, 500.0}};
  const std::vector<ResultRow> rows = sweep(*context, 40.0);
  ASSERT_EQ(rows.size(), 3 * kSmPolicyCount);
  for (const Task& task : context->taskSet.tasks) EXPECT_FALSE(task.lockRequest.has_value());

  // The same thetas with a request on every task are all too short.
  const auto locked =
      makeExperimentContext(heavySet(), makeSweepParameters(2, 2, 1, 0.1, 0.3, 0.1, kAllLock), 3);
  RandomEngine twin;
  seed(twin, 3);
  ASSERT_GT(replayDraws(twin, heavySet(), kAllLock, 2), 0.3);
  EXPECT_TRUE(sweep(*locked, 40.0).empty());
}

// No barrier per H: the first run of H 1 holds its thread until a run of a
// later H has started, which could not happen if each H waited for all runs
// of the one before. The rows still leave in H order.
TEST_F(RunSweepTest, LaterHRunsStartWhileAnEarlierHRuns) {
  const SweepParameters p = makeSweepParameters(1, 3, 1, 1.0, 2.0, 1.0, kNoLocks, 2);
  const auto context = makeExperimentContext(lightSet(), p, 9);
  std::mutex lock;
  std::condition_variable started;
  bool held = false;
  std::optional<std::uint32_t> laterH;
  bool timedOut = false;
  SweepEnvironment environment;
  environment.runStarting = [&](std::uint32_t sms) {
    std::unique_lock<std::mutex> guard(lock);
    if (sms > 1) {
      if (!laterH) laterH = sms;
      started.notify_all();
      return;
    }
    if (held) return;
    held = true;
    // A bound, so that a barrier fails the test rather than hanging it.
    timedOut =
        !started.wait_for(guard, std::chrono::seconds(60), [&] { return laterH.has_value(); });
  };
  const std::vector<ResultRow> rows = sweep(*context, 20.0, 2, {}, environment);
  EXPECT_TRUE(held);
  EXPECT_FALSE(timedOut) << "no run of a later H started while H 1 ran";
  EXPECT_TRUE(laterH.has_value());
  std::vector<std::uint32_t> hs, expected;
  for (const ResultRow& row : rows) hs.push_back(row.sms);
  for (const std::uint32_t h : {1u, 2u, 3u}) expected.insert(expected.end(), 2 * kSmPolicyCount, h);
  EXPECT_EQ(hs, expected);  // two Theta values, every policy
}

TEST_F(RunSweepTest, RowsDoNotDependOnTheNumberOfThreads) {
  const SweepParameters p = makeSweepParameters(1, 4, 1, 0.5, 6.0, 0.5, 0.7);
  const auto one = makeExperimentContext(heavySet(), p, 77);
  const auto eight = makeExperimentContext(heavySet(), p, 77);
  const std::vector<ResultRow> rows = sweep(*one, 200.0, 1);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(text(rows), text(sweep(*eight, 200.0, 8)));
  const bool anyContention = std::any_of(rows.begin(), rows.end(), [](const ResultRow& row) {
    return row.worstBlocking > 0.0 || row.deadlineMisses > 0;
  });
  EXPECT_TRUE(anyContention) << "the runs show nothing that could differ";
}

}  // namespace

namespace {

// Lock requests drawn in common across H: at every H the same tasks issue
// a request with the same single-SM length, each task's block count never
// falls as H grows, and at each H the block counts are uniform in [1, H]
// (a chi-square test at the 0.001 level on 6000 tasks, a fixed seed).
TEST(RequestDrawTest, CommonDrawsRepeatAcrossHWithUniformBlockCounts) {
  std::vector<Task> tasks;
  for (int i = 0; i < 6000; ++i) tasks.push_back(periodicTask(1.0 + i % 7, 100.0));
  SweepParameters p = makeSweepParameters(1, 8, 1, 10.0, 10.0, 1.0, 0.4);
  p.requestDraw = RequestDraw::Common;
  const auto context = makeExperimentContext(taskSetOf(tasks), p, 17);
  const std::vector<Task> first = tasksDrawnFor(*context, 1);
  std::size_t withRequest = 0;
  for (const Task& task : first) withRequest += task.lockRequest ? 1u : 0u;
  EXPECT_NEAR(static_cast<double>(withRequest) / 6000.0, 0.4, 0.03);
  // Critical values of chi-square at 0.001 for H - 1 degrees of freedom.
  const double critical[] = {0, 0, 10.83, 13.82, 16.27, 18.47, 20.52, 22.46, 24.32};
  std::vector<std::uint32_t> previous(tasks.size(), 1);
  for (std::uint32_t h = 1; h <= 8; ++h) {
    SCOPED_TRACE(testing::Message() << "H " << h);
    const std::vector<Task> drawn = tasksDrawnFor(*context, h);
    std::vector<double> counts(h + 1, 0.0);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      ASSERT_EQ(drawn[i].lockRequest.has_value(), first[i].lockRequest.has_value()) << i;
      if (!drawn[i].lockRequest) continue;
      const LockRequest& request = *drawn[i].lockRequest;
      EXPECT_DOUBLE_EQ(request.durations[1], first[i].lockRequest->durations[1]) << i;
      ASSERT_GE(request.blocks, previous[i]) << i;
      ASSERT_LE(request.blocks, h) << i;
      previous[i] = request.blocks;
      ++counts[request.blocks];
    }
    if (h == 1) continue;
    const double expected = static_cast<double>(withRequest) / h;
    double chiSquare = 0.0;
    for (std::uint32_t k = 1; k <= h; ++k) {
      chiSquare += (counts[k] - expected) * (counts[k] - expected) / expected;
    }
    EXPECT_LT(chiSquare, critical[h]);
  }
}

// The default draws every H anew from one engine: the decision and the
// request of H 2 follow those of H 1 on the same engine.
TEST(RequestDrawTest, PerHDrawsContinueOnTheSweepEngine) {
  const std::vector<Task> tasks = {periodicTask(2.0, 10.0), periodicTask(3.0, 20.0)};
  const SweepParameters p = makeSweepParameters(1, 2, 1, 10.0, 10.0, 1.0, 1.0);
  const auto context = makeExperimentContext(taskSetOf(tasks), p, 23);
  const std::vector<Task> drawn = tasksDrawnFor(*context, 2);
  RandomEngine twin;
  seed(twin, 23);
  for (std::uint32_t h = 1; h <= 2; ++h) {
    for (const Task& task : tasks) {
      ASSERT_LT(canonical(twin), 1.0);
      const LockRequest request = makeLockRequest(twin, task, h);
      if (h == 2) {
        const auto i = static_cast<std::size_t>(&task - tasks.data());
        EXPECT_EQ(drawn[i].lockRequest->durations, request.durations);
      }
    }
  }
}

}  // namespace

namespace {

// The largest run a sweep is judged by holds a lock request for a task only
// when the task draws one at some H of the sweep: with a tiny -p none does,
// and the run is as large as one without requests; with p 1 every task
// does. The context's own draws are left as they were.
TEST(SweepRunBytesTest, CountsTheRequestsTheSweepDraws) {
  const TaskSet set = taskSetOf({periodicTask(1.0, 10.0), periodicTask(2.0, 20.0),
                                 periodicTask(3.0, 40.0), periodicTask(1.0, 50.0)});
  const auto bytesAt = [&](double p) {
    return sweepRunBytes(
        *makeExperimentContext(set, makeSweepParameters(1, 4, 1, 5.0, 20.0, 5.0, p), 9), 1e6);
  };
  const double none = bytesAt(1e-300);
  const double all = bytesAt(1.0);
  EXPECT_LT(none, all);
  const double some = bytesAt(0.3);
  EXPECT_GE(some, none);
  EXPECT_LE(some, all);
  std::vector<Task> lockFree = set.tasks;
  const double plain = estimateRunSize(lockFree, 2, 1e6, 5.0).bytes;
  EXPECT_GE(none, plain);  // the fixed storage of a run comes on top
  const auto context =
      makeExperimentContext(set, makeSweepParameters(1, 4, 1, 5.0, 20.0, 5.0, 0.3), 9);
  RandomEngine before;
  before.words = context->requestEngine.words;
  sweepRunBytes(*context, 1e6);
  EXPECT_EQ(nextWord(context->requestEngine), nextWord(before));
}

}  // namespace

}  // namespace smsweep

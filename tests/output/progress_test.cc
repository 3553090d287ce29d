#include "output/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/captured_stream.h"

namespace smsweep {

namespace {

TEST(ProgressTest, TextGivesDoneTotalElapsedAndTimeLeft) {
  struct {
    std::uint64_t done;
    std::uint64_t total;
    double elapsed;
    const char* text;
  } const cases[] = {
      {0, 140, 0.2, "0/140 task sets, 0s elapsed, about ? left"},
      {18, 140, 2.0, "18/140 task sets, 2s elapsed, about 14s left"},
      {1, 3, 100.0, "1/3 task sets, 1m40s elapsed, about 3m20s left"},
      {1, 25, 3600.0, "1/25 task sets, 1h00m elapsed, about 1d00h left"},
      {140, 140, 61.6, "140/140 task sets, 1m02s elapsed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText(c.done, c.total, "task sets", c.elapsed), c.text);
  }
}

// Counting work, the time left is that of the jobs left at the rate of the
// jobs done, whatever the task sets done or skipped; a skipped set's jobs
// leave the total.
TEST(ProgressTest, WorkTextCountsJobsAndTheTaskSetsDoneAndSkippedBesideThem) {
  struct {
    const char* name;
    double jobs;               // the estimate
    std::uint64_t done;        // jobs run
    int setsDone;              // of 100
    std::vector<double> skip;  // the estimated jobs of each set skipped
    double elapsed;
    const char* text;
  } const cases[] = {
      {"nothing done",
       9.02e10,
       0,
       0,
       {},
       5.0,
       "0/9.02e+10 jobs (0/100 task sets), 5s elapsed, about ? left"},
      // 64 s for 1.2e9 jobs: 8.9e10 jobs left take 4746.7 s.
      {"a tenth done",
       9.02e10,
       1200000000,
       27,
       {},
       64.0,
       "1.2e+09/9.02e+10 jobs (27/100 task sets), 1m04s elapsed, about 1h19m left"},
      // Skipped sets are no time: 26 of them, whose estimate was 0 (their
      // hyperperiod), and one of 2e10 jobs (its memory).
      {"sets skipped", 9.02e10, 1200000000, 1, std::vector<double>(26, 0.0), 64.0,
       "1.2e+09/9.02e+10 jobs (27/100 task sets, 26 skipped), 1m04s elapsed, about 1h19m left"},
      {"a set skipped takes its jobs off",
       9.02e10,
       1200000000,
       26,
       {2e10},
       64.0,
       "1.2e+09/7.02e+10 jobs (27/100 task sets, 1 skipped), 1m04s elapsed, about 1h01m left"},
      {"small counts in digits",
       1000,
       250,
       1,
       {500},
       30.0,
       "250/500 jobs (2/100 task sets, 1 skipped), 30s elapsed, about 30s left"},
      {"done", 1000, 1000, 100, {}, 30.0, "1000/1000 jobs (100/100 task sets), 30s elapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    startWorkProgress(progress, c.jobs, "task sets", 100);
    addProgress(progress, c.done);
    for (int i = 0; i < c.setsDone; ++i) addItemDone(progress);
    for (const double jobs : c.skip) addItemSkipped(progress, jobs);
    EXPECT_EQ(workProgressText(progress, c.elapsed), c.text);
  }
}

TEST(ProgressTest, LinesWaitAnIntervalAndCloseOnlyAfterOne) {
  const CapturedStream capture;
  Progress progress;
  progress.style = ProgressStyle::Lines;
  progress.lines = capture.get();
  progress.intervalNs = 3'600'000'000'000;  // an hour: no line while the test runs
  startProgress(progress, "runs", 4);
  addProgress(progress, 3);
  finishProgress(progress);
  EXPECT_EQ(capture.text(), "");

  progress.intervalNs = 0;  // a line at every unit
  startProgress(progress, "runs", 2);
  addProgress(progress);
  addProgress(progress);
  finishProgress(progress);
  const std::string text = capture.text();
  EXPECT_EQ(text.rfind("Progress: 1/2 runs, 0s elapsed, about 0s left\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nProgress: 2/2 runs, 0s elapsed\nProgress: 2/2 runs, 0s elapsed\n"),
            std::string::npos)
      << text;
}

TEST(ProgressTest, ALiveLineIsTheConsolesAndClearedAtTheEnd) {
  const CapturedStream capture;
  Console console(capture.get());
  console.live = capture.get();
  Progress progress;
  progress.style = ProgressStyle::Live;
  progress.console = &console;
  progress.intervalNs = 0;
  startProgress(progress, "runs", 2);
  addProgress(progress);
  consolePrint(console, "Start\n");
  finishProgress(progress);
  EXPECT_EQ(capture.text(),
            "\r\033[K1/2 runs, 0s elapsed, about 0s left"
            "\r\033[KStart\n\r\033[K1/2 runs, 0s elapsed, about 0s left"
            "\r\033[K");
  const SpinLockGuard guard(console.lock);
  EXPECT_EQ(console.liveText, "");
}

}  // namespace

}  // namespace smsweep

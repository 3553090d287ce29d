#include "experiment/work_estimate.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <string>
#include <vector>

#include "experiment/batch_driver.h"
#include "support/builders.h"
#include "support/captured_stream.h"
#include "support/temp_dir.h"

namespace {

// The work by which shards are cut is the jobs the batch simulates, group
// by group: Theta values shorter than a drawn section count nothing. Eight
// groups of sets on one and two cores, lock probability 0.5, Theta 5 and 10
// (sections longer than 5 ms skip Theta 5).
TEST(BatchSweepJobsTest, AreTheJobsEachGroupSimulates) {
  BatchSettings settings = smallBatchSettings();
  settings.utilization.min = untypedDecimal(0.3);
  settings.utilization.max = untypedDecimal(0.5);
  settings.utilization.step = untypedDecimal(0.2);
  settings.coresMin = 1;
  settings.coresMax = 2;
  settings.numTasks = 8;
  settings.taskSetCount = 10;
  settings.sweep.hMax = 3;
  const std::vector<double> work = batchSweepJobs(settings);
  ASSERT_EQ(work.size(), 8u);
  const std::vector<double> bound = batchGroupWork(settings, GroupRange{0, 8});
  TempDir dir;
  std::uint64_t rows = 0;
  bool someSkipped = false;
  for (std::uint64_t g = 0; g < work.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "group " << g);
    settings.shardRange = GroupRange{g, g + 1};
    ResultsFile results;
    ASSERT_TRUE(openResultsFile(results, dir.file("g" + std::to_string(g) + ".csv")));
    CapturedStream stream;
    Console console(stream.get());
    BatchEnvironment environment;
    environment.console = &console;
    environment.results = &results;
    environment.threads = 2;
    tbb::task_arena arena(2);
    BatchOutcome outcome;
    arena.execute([&] { outcome = runBatch(settings, environment); });
    ASSERT_TRUE(closeResultsFile(results));
    ASSERT_TRUE(outcome.skips.empty());
    EXPECT_GT(outcome.jobs, 0u);
    EXPECT_EQ(work[g], static_cast<double>(outcome.jobs));
    EXPECT_LE(work[g], bound[g]);  // the bound counts every Theta
    someSkipped = someSkipped || work[g] < bound[g];
    rows += outcome.rows;
  }
  EXPECT_TRUE(someSkipped) << "no Theta was skipped: the test shows nothing";
  EXPECT_LT(rows, 8 * kGroupSize * maximumRuns(settings.sweep));
}

}  // namespace

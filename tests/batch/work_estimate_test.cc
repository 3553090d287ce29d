#include "batch/work_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "support/batch_run.h"
#include "support/builders.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

// The work by which shards are cut is the jobs the batch simulates, group
// by group: Theta values shorter than a drawn section count nothing. Eight
// groups of sets on one and two cores, lock probability 0.5, Theta 5 and 10
// (sections longer than 5 ms skip Theta 5).
TEST(BatchSweepJobsTest, AreTheJobsEachGroupSimulates) {
  BatchSettings settings = fourGroupBatchSettings();
  settings.taskSetCount = 10;
  settings.sweep.hMax = 3;
  const std::vector<double> work = batchSweepJobs(settings);
  ASSERT_EQ(work.size(), 8u);
  TempDir dir;
  std::uint64_t rows = 0;
  for (std::uint64_t g = 0; g < work.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "group " << g);
    settings.shardRange = GroupRange{g, g + 1};
    const BatchRun run = runBatchInto(settings, dir.file("g" + std::to_string(g) + ".csv"), 2);
    ASSERT_TRUE(run.outcome.skips.empty());
    EXPECT_GT(run.outcome.jobs, 0u);
    EXPECT_EQ(work[g], static_cast<double>(run.outcome.jobs));
    EXPECT_EQ(rangeSweepWork(settings, GroupRange{g, g + 1}).runs, run.outcome.rows);
    rows += run.outcome.rows;
  }
  EXPECT_LT(rows, 8 * kGroupSize * maximumRuns(settings.sweep))
      << "no Theta was skipped: the test shows nothing";
}

}  // namespace

}  // namespace smsweep

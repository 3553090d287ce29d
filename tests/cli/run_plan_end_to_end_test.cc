// -check 1 on a batch tells its plan: the runs and rows it counts are those
// the batch then writes, and its byte sizes bound the files it writes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

class RunPlanEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> batchArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-a",
                                  "-o",
                                  (dir_ / "rows.csv").string(),
                                  "-utilMin",
                                  "0.5",
                                  "-utilMax",
                                  "0.8",
                                  "-utilStep",
                                  "0.3",
                                  "-Mmin",
                                  "2",
                                  "-Mmax",
                                  "4",
                                  "-Mstep",
                                  "2",
                                  "-tminset",
                                  "10",
                                  "-tmaxset",
                                  "100",
                                  "-n",
                                  "8",
                                  "-taskSets",
                                  "5",
                                  "-Hmin",
                                  "1",
                                  "-Hmax",
                                  "3",
                                  "-Hstep",
                                  "2",
                                  "-Tmin",
                                  "2",
                                  "-Tmax",
                                  "30",
                                  "-Tstep",
                                  "7",
                                  "-p",
                                  "0.5",
                                  "-horizon",
                                  "3000",
                                  "-seed",
                                  "5",
                                  "-jobs",
                                  "1",
                                  "-taskStats",
                                  (dir_ / "stats.csv").string(),
                                  "-taskSetDir",
                                  (dir_ / "sets").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

double kibOf(const std::string& text, const std::string& after) {
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  double value = 0;
  char unit[8] = {};
  std::sscanf(text.c_str() + at + after.size(), "%lf %3s", &value, unit);
  return std::string(unit) == "MiB" ? value * 1024 : value;
}

TEST_F(RunPlanEndToEndTest, TheCheckTellsTheRowsAndBoundsTheFilesTheBatchWrites) {
  const ProcessRun check = run(batchArgs({"-check", "1"}));
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_FALSE(fs::exists(dir_ / "rows.csv"));
  unsigned long long runs = 0;
  unsigned long long rows = 0;
  ASSERT_EQ(std::sscanf(check.out.c_str(), "Plan: about %*g jobs in %llu runs", &runs), 1)
      << check.out;
  ASSERT_NE(check.out.find("(" + std::to_string(runs) + " rows)"), std::string::npos) << check.out;
  rows = runs;
  EXPECT_NE(check.out.find(", 20 task-set files of at most "), std::string::npos) << check.out;

  const ProcessRun batch = run(batchArgs({}));
  ASSERT_EQ(batch.status, 0) << batch.err;
  const std::vector<std::string> written = splitLines(readFile(dir_ / "rows.csv"));
  EXPECT_EQ(written.size() - 1, rows);
  EXPECT_LE(static_cast<double>(fs::file_size(dir_ / "rows.csv")) / 1024,
            kibOf(check.out, "results about "));
  EXPECT_LE(static_cast<double>(fs::file_size(dir_ / "stats.csv")) / 1024,
            kibOf(check.out, "task statistics about "));
  std::size_t largest = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "sets")) {
    largest = std::max<std::size_t>(largest, fs::file_size(entry.path()));
  }
  EXPECT_LE(static_cast<double>(largest) / 1024, kibOf(check.out, "task-set files of at most "));
}

}  // namespace

}  // namespace smsweep

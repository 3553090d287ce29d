// -analysis and -analysisFile through the built program: the row of a
// sweep's task set worked by hand, a batch's rows (one per swept set, whole
// or as merged shards), the results left as they are without the option,
// and the refusals that keep other files.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

// TS,n,u,Tmin,Tmax,M of a results or analysis line.
std::string placeOf(const std::string& line) {
  const std::vector<std::string> fields = splitFields(line);
  std::string place = fields[0];
  for (std::size_t i = 1; i < 6; ++i) place += "," + fields[i];
  return place;
}

class AnalysisEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> sweepArgs(const fs::path& input, const fs::path& output,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-s",
                                  "-i",
                                  input.string(),
                                  "-o",
                                  output.string(),
                                  "-m",
                                  "2",
                                  "-Hmin",
                                  "1",
                                  "-Hmax",
                                  "1",
                                  "-Hstep",
                                  "1",
                                  "-Tmin",
                                  "1",
                                  "-Tmax",
                                  "1",
                                  "-Tstep",
                                  "1",
                                  "-p",
                                  "1e-300",
                                  "-seed",
                                  "3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::vector<std::string> batchArgs(const fs::path& output,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-a",
                                  "-o",
                                  output.string(),
                                  "-utilMin",
                                  "0.3",
                                  "-utilMax",
                                  "0.9",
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
                                  "1",
                                  "-Hstep",
                                  "1",
                                  "-Tmin",
                                  "1",
                                  "-Tmax",
                                  "1",
                                  "-Tstep",
                                  "1",
                                  "-p",
                                  "1e-300",
                                  "-periodGranularity",
                                  "10",
                                  "-seed",
                                  "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

// Three tasks of utilisation 0.5 on two cores lie exactly at GFB's bound
// (1.5 = 2 - 0.5), at BAK's (1.5 = 2 (1 - 0.5) + 0.5), meet BCL's equality
// with a qualifying task, and RTA bounds each at its deadline (ratio 1).
// One unit (10^-6 ms) more cost on one task and every test rejects.
TEST_F(AnalysisEndToEndTest, ASweepWritesItsTaskSetsRowWorkedByHand) {
  const fs::path set = dir_ / "set.csv";
  const fs::path plain = dir_ / "plain.csv";
  const fs::path rows = dir_ / "rows.csv";
  const fs::path analysis = dir_ / "analysis.csv";
  writeFile(set, "cost,period,deadline\n1,2,2\n1,2,2\n1,2,2\n");
  ASSERT_EQ(run(sweepArgs(set, plain, {})).status, 0);
  ProcessRun result =
      run(sweepArgs(set, rows, {"-analysis", "all", "-analysisFile", analysis.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(rows), readFile(plain));
  EXPECT_EQ(readFile(analysis),
            "TS,n,u,Tmin,Tmax,M,usum,umax,gfb,bak,bcl,rta,rtaRatio\n"
            "1,3,1.500000,-1.000000,-1.000000,2,1.500000,0.500000,1,1,1,1,1.000000\n");
  EXPECT_TRUE(fs::exists(analysis.string() + ".meta"));

  writeFile(set, "cost,period,deadline\n1.000001,2,2\n1,2,2\n1,2,2\n");
  result = run(sweepArgs(set, rows, {"-analysis", "bcl,gfb", "-analysisFile", analysis.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(analysis),
            "TS,n,u,Tmin,Tmax,M,usum,umax,gfb,bcl\n"
            "1,3,1.500001,-1.000000,-1.000000,2,1.500001,0.500000,0,0\n");
}

// One row per task set that has results rows, keyed by the results rows'
// place columns; the results are those of the batch without -analysis, and
// the shards' analysis files merge into the whole batch's.
TEST_F(AnalysisEndToEndTest, ABatchWritesOneRowPerSweptTaskSetAndItsShardsMerge) {
  const fs::path plain = dir_ / "plain.csv";
  const fs::path rows = dir_ / "rows.csv";
  const fs::path whole = dir_ / "analysis.csv";
  ASSERT_EQ(run(batchArgs(plain, {})).status, 0);
  ProcessRun result = run(batchArgs(rows, {"-analysis", "all", "-analysisFile", whole.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(rows), readFile(plain));
  const std::vector<std::string> resultLines = splitLines(readFile(rows));
  std::set<std::string> places;
  for (std::size_t i = 1; i < resultLines.size(); ++i) places.insert(placeOf(resultLines[i]));
  const std::vector<std::string> lines = splitLines(readFile(whole));
  ASSERT_EQ(lines.size(), places.size() + 1);
  EXPECT_EQ(lines[0], "TS,n,u,Tmin,Tmax,M,usum,umax,gfb,bak,bcl,rta,rtaRatio");
  std::set<std::string> analysed;
  for (std::size_t i = 1; i < lines.size(); ++i) analysed.insert(placeOf(lines[i]));
  EXPECT_EQ(analysed, places);

  std::vector<std::string> shards;
  for (const char* k : {"0", "1"}) {
    const fs::path shardRows = dir_ / (std::string("rows-") + k + ".csv");
    const fs::path shardAnalysis = dir_ / (std::string("analysis-") + k + ".csv");
    result = run(batchArgs(shardRows, {"-analysis", "all", "-analysisFile", shardAnalysis.string(),
                                       "-shard", std::string(k) + "/2"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(shardAnalysis.string() + ".shard"));
    shards.push_back(shardAnalysis.string());
  }
  const fs::path merged = dir_ / "merged.csv";
  std::vector<std::string> merge = {"-merge", "-o", merged.string(), "-shardFiles"};
  merge.insert(merge.end(), shards.rbegin(), shards.rend());
  result = run(merge);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(merged), readFile(whole));
}

// An analysis file that is the results (a hard link) or the results'
// record is refused before anything is written.
TEST_F(AnalysisEndToEndTest, AnAnalysisFileOverAnotherFileOfTheRunIsRefused) {
  const fs::path rows = dir_ / "rows.csv";
  const fs::path link = dir_ / "link.csv";
  writeFile(rows, "old\n");
  fs::create_hard_link(rows, link);
  ProcessRun result = run(batchArgs(rows, {"-analysis", "all", "-analysisFile", link.string()}));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error: the analysis file " + link.string() + " is the results file"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(rows), "old\n");
  result = run(batchArgs(rows, {"-analysis", "all", "-analysisFile", rows.string() + ".meta"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is the record"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(rows), "old\n");
}

}  // namespace

}  // namespace smsweep

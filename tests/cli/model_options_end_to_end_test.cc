// The options of the model that differ from the default one, through the
// built program: defaults leave the recorded files of earlier builds as they
// were, and each option changes what it says it does.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

namespace {

class ModelOptionsEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> generateArgs(const fs::path& output,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-t",    "-o", output.string(), "-m",    "4",
                                  "-tmin", "10", "-tmax",         "1000",  "-n",
                                  "12",    "-u", "0.9",           "-seed", "7"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::vector<std::string> batchArgs(const fs::path& output,
                                     const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-a",        "-o",        output.string(),
                                  "-utilMin",  "0.5",       "-utilMax",
                                  "0.9",       "-utilStep", "0.4",
                                  "-Mmin",     "2",         "-Mmax",
                                  "2",         "-Mstep",    "1",
                                  "-tminset",  "10",        "-tmaxset",
                                  "100",       "-n",        "6",
                                  "-taskSets", "5",         "-Hmin",
                                  "1",         "-Hmax",     "2",
                                  "-Hstep",    "1",         "-Tmin",
                                  "2",         "-Tmax",     "8",
                                  "-Tstep",    "3",         "-p",
                                  "0.5",       "-horizon",  "1000",
                                  "-seed",     "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  fs::path recorded(const char* name) { return fs::path(SMSWEEP_TEST_DATA) / name; }
};

// The files were written by the build before these options existed.
TEST_F(ModelOptionsEndToEndTest, DefaultsWriteTheRecordedFilesByteForByte) {
  const std::vector<std::string> defaults[] = {{},
                                               {"-generator", "capped", "-periodGranularity", "1"}};
  for (const std::vector<std::string>& extra : defaults) {
    const fs::path tasks = dir_ / "tasks.csv";
    const ProcessRun generated = run(generateArgs(tasks, extra));
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(readFile(tasks), readFile(recorded("generate_m4_n12_seed7.csv")));
    const fs::path rows = dir_ / "rows.csv";
    const ProcessRun batch = run(batchArgs(rows, extra));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(readFile(rows), readFile(recorded("batch_seed5.csv")));
  }
}

// Twelve tasks at 4 x 0.9: the capped set falls short of 3.6 on this seed
// (its first period of 1000 ms takes a share above 1/4), the others do not.
TEST_F(ModelOptionsEndToEndTest, GeneratorsWithoutTheCapReachTheTotal) {
  for (const char* generator : {"capped", "discard", "randfixedsum"}) {
    SCOPED_TRACE(generator);
    const fs::path tasks = dir_ / (std::string(generator) + ".csv");
    const ProcessRun result = run(generateArgs(tasks, {"-generator", generator}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(readFile(tasks));
    std::string line;
    std::getline(lines, line);
    double total = 0.0;
    while (std::getline(lines, line)) {
      double cost = 0, period = 0, deadline = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &cost, &period, &deadline), 3);
      EXPECT_LE(cost, period);
      total += cost / period;
    }
    // Costs are written with six decimals.
    if (std::string(generator) == "capped") {
      EXPECT_LT(total, 3.5);
    } else {
      EXPECT_NEAR(total, 3.6, 1e-4);
    }
  }
}

TEST_F(ModelOptionsEndToEndTest, RefusalsOfTheGenerator) {
  const fs::path tasks = dir_ / "tasks.csv";
  // 8 x 0.99 over 9 tasks: UUniFast-Discard keeps about 1 vector in 10^7.
  std::vector<std::string> a = generateArgs(tasks, {"-generator", "discard"});
  a[4] = "8";      // -m
  a[10] = "9";     // -n
  a[12] = "0.99";  // -u
  const ProcessRun exhausted = run(a);
  EXPECT_EQ(exhausted.status, 1);
  EXPECT_EQ(exhausted.err,
            "Error: -generator discard drew no 9 utilisations of at most 1 summing to 7.920000 "
            "(m 8 x u 0.990000) in 10001 draws\n");
  EXPECT_FALSE(fs::exists(tasks));

  const ProcessRun simulate =
      run({"-s", "-i",     "x.csv", "-o",     "r.csv", "-m",         "2",      "-Hmin",
           "1",  "-Hmax",  "1",     "-Hstep", "1",     "-Tmin",      "1",      "-Tmax",
           "1",  "-Tstep", "1",     "-p",     "0.5",   "-generator", "discard"});
  EXPECT_EQ(simulate.status, 2);
  EXPECT_EQ(simulate.out, "-generator applies to -t and -a only\n");
}

// Every set of the batch is drawn and swept, and its rows differ from the
// capped batch's. (No set of this batch is capped, so discard keeps every
// first draw and writes the capped rows.)
TEST_F(ModelOptionsEndToEndTest, BatchRunsTheGeneratorAndTheGranularity) {
  const fs::path capped = dir_ / "capped.csv";
  ASSERT_EQ(run(batchArgs(capped, {})).status, 0);
  const std::vector<std::string> variants[] = {{"-generator", "randfixedsum"},
                                               {"-periodGranularity", "10"}};
  for (const std::vector<std::string>& extra : variants) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    const fs::path rows = dir_ / "rows.csv";
    const ProcessRun result = run(batchArgs(rows, extra));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("Skipp"), std::string::npos) << result.out;
    EXPECT_NE(readFile(rows), readFile(capped));
    EXPECT_EQ(readFile(rows).substr(0, 46), readFile(capped).substr(0, 46));  // the header
  }
}

}  // namespace

// Runs the built program as a child process and compares its output, exit
// status and files byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program_run.h"

namespace {

class CliEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> generateArgs(const fs::path& output, const std::string& seed) {
    return {"-t", "-o", output.string(), "-m",    "2", "-tmin", "10", "-tmax", "100", "-n",
            "10", "-u", "0.4",           "-seed", seed};
  }
};

const char kUsageText[] =
    "\nUsage: (first argument must be either -t or -s or -a)\n"
    "\t-t\tGenerate Task Set\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-m [coreCount]\tNumber of cores in component\n"
    "\t\t-tmin [minPeriod]\tMinimum period (ms)\n"
    "\t\t-tmax [maxPeriod]\tMaximum period (ms)\n"
    "\t\t-n [numTasks]\tNumber of tasks\n"
    "\t\t-u [targetUtil]\tTarget Normalized Utilization (0,1)\n"
    "\t-s\tRun simulation\n"
    "\t\t-i [filename]\tInput task set csv\n"
    "\t\t-o [filename]\tOutput csv filename of results\n"
    "\t\t-Hmin [Hmin]\tNumber of min SMs given to component\n"
    "\t\t-Hmax [Hmax]\tNumber of max SMs given to component\n"
    "\t\t-Hstep [Hstep]\tHow to modify H every simulation\n"
    "\t\t-Tmin [ThetaMin]\tMin Theta-time slice duration\n"
    "\t\t-Tmax [ThetaMax]\tMax Theta-time slice duration\n"
    "\t\t-Tstep [ThetaStep]\tAmount to change Theta every simulation\n"
    "\t\t-p [prob]\tProbability to select a task to issue a lock req\n"
    "\t\t-m [coreCount]\tNumber of cores in component\n"
    "\t-a\tRun multiple simulations\n"
    "\t\t-o [filename]\tOutput csv filename\n"
    "\t\t-Mmin [coreCount]\tStarting number of cores in component\n"
    "\t\t-Mmax [coreCount]\tStarting number of cores in component\n"
    "\t\t-Mstep [coreCount]\tStarting number of cores in component\n"
    "\t\t-tminset [tmin1, tmin2, ...]\tMinimum periods (ms)\n"
    "\t\t-tmaxset [tmax1, tmax2, ...]\tMaximum period (ms)\n"
    "\t\t-n [numTasks]\tGenerate from U~(2m,numTasks) tasks\n"
    "\t\t-taskSets [numTaskSets]\tThe number of task sets to generate\n"
    "\t\t-utilMin [minUtil]\tTarget Start Normalized Utilization (0,1)\n"
    "\t\t-utilMax [maxUtil]\tTarget End Normalized Utilization (0,1)\n"
    "\t\t-utilStep [utilStep]\tUtilization step\n"
    "\t\t-Hmin [Hmin]\tNumber of min SMs given to component\n"
    "\t\t-Hmax [Hmax]\tNumber of max SMs given to component\n"
    "\t\t-Hstep [Hstep]\tHow to modify H every simulation\n"
    "\t\t-Tmin [ThetaMin]\tMin Theta-time slice duration\n"
    "\t\t-Tmax [ThetaMax]\tMax Theta-time slice duration\n"
    "\t\t-Tstep [ThetaStep]\tAmount to change Theta every simulation\n"
    "\t\t-p [prob]\tProbability to select a task to issue a lock req\n"
    "\t\t-seed [seed]\tSeed for the random engines (default: from the clock)\n"
    "\t\t-threads [count]\tWorker threads for -s and -a (default: hardware threads)\n"
    "\t\t-horizon [ms]\tSimulate at most this long (ms), for -s and -a\n"
    "\n";

TEST_F(CliEndToEndTest, UsageIsPrintedExactlyForNoArgumentAndInvalidMode) {
  const std::string expected = std::string(SMSWEEP_BINARY) + kUsageText;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
    const ProcessRun result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CliEndToEndTest, FailedChecksPrintMessagesAndCreateNoFile) {
  const fs::path output = dir_ / "never.csv";
  const ProcessRun result = run({"-t", "-o", output.string(), "-m", "4"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Missing minimum period\nMissing maximum period\nMissing number of tasks\n"
            "Missing target utilization\nTmin must be less than Tmax\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(CliEndToEndTest, GenerateWithSeedWritesTheSameSetEveryTime) {
  const fs::path first = dir_ / "first.csv";
  const fs::path second = dir_ / "second.csv";
  for (const fs::path& output : {first, second}) {
    const ProcessRun result = run(generateArgs(output, "7"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Seed: 7\nGenerating task set..\nOutput to " + output.string() + "\n");
    EXPECT_EQ(result.err, "");
  }
  const std::string text = readFile(first);
  EXPECT_EQ(text, readFile(second));

  std::istringstream lines(text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "cost,period,deadline");
  int taskCount = 0;
  double utilization = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    ++taskCount;
    double cost = 0;
    double period = 0;
    double deadline = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &cost, &period, &deadline), 3);
    EXPECT_EQ(period, std::floor(period));
    EXPECT_GE(period, 10);
    EXPECT_LE(period, 101);  // a draw that rounds to 1.0 reaches periodMax + 1
    EXPECT_EQ(deadline, period);
    EXPECT_GT(cost, 0);
    utilization += cost / period;
  }
  EXPECT_EQ(taskCount, 10);
  // 2 cores at 0.4 each; no task can reach utilisation 1, so none is capped.
  EXPECT_NEAR(utilization, 0.8, 1e-4);
}

TEST_F(CliEndToEndTest, GenerateWithAnotherSeedWritesAnotherSet) {
  const fs::path first = dir_ / "seven.csv";
  const fs::path second = dir_ / "eight.csv";
  ASSERT_EQ(run(generateArgs(first, "7")).status, 0);
  ASSERT_EQ(run(generateArgs(second, "8")).status, 0);
  EXPECT_NE(readFile(first), readFile(second));
}

// Without -seed every run takes a fresh seed and prints it first, so that the
// set can be made again.
TEST_F(CliEndToEndTest, GenerateWithoutSeedPrintsAFreshSeedThatRepeatsTheSet) {
  std::vector<std::string> args = generateArgs(dir_ / "first.csv", "0");
  args.resize(args.size() - 2);  // no -seed
  const ProcessRun first = run(args);
  args[2] = (dir_ / "second.csv").string();
  const ProcessRun second = run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  unsigned seedValue = 0;
  ASSERT_EQ(std::sscanf(first.out.c_str(), "Seed: %u\nGenerating task set..\n", &seedValue), 1)
      << first.out;
  EXPECT_NE(first.out.substr(0, first.out.find('\n')), second.out.substr(0, second.out.find('\n')));
  EXPECT_NE(readFile(dir_ / "first.csv"), readFile(dir_ / "second.csv"));

  const fs::path again = dir_ / "again.csv";
  ASSERT_EQ(run(generateArgs(again, std::to_string(seedValue))).status, 0);
  EXPECT_EQ(readFile(again), readFile(dir_ / "first.csv"));
}

TEST_F(CliEndToEndTest, GenerateToAnUnwritablePathFailsWithStatusOne) {
  const fs::path output = dir_ / "missing" / "out.csv";
  const ProcessRun result = run(generateArgs(output, "7"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Seed: 7\nGenerating task set..\nError opening file " + output.string() + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace

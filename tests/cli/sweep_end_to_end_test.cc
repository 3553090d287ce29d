// Simulate and batch modes through the built program: the files they write,
// what they print, and how they fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sm_policy.h"
#include "support/file_text.h"
#include "support/policy_rows.h"
#include "support/process_limits.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

// Five tasks of pairwise coprime periods: hyperperiod 4132280413 ms.
const char kCoprimeTaskSet[] =
    "cost,period,deadline\n1,97,97\n1,89,89\n1,83,83\n1,79,79\n1,73,73\n";

class SweepEndToEndTest : public ProgramTest {
 protected:
  fs::path writeTaskSet(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    writeFile(path, text);
    return path;
  }

  // `mode`, then -i `input` (when not empty) and -o `output`, then the
  // space-separated `options`, which hold no paths.
  static std::vector<std::string> args(const std::string& mode, const fs::path& input,
                                       const fs::path& output, const std::string& options) {
    std::vector<std::string> all = {mode};
    if (!input.empty()) all.insert(all.end(), {"-i", input.string()});
    all.insert(all.end(), {"-o", output.string()});
    std::istringstream words(options);
    for (std::string word; words >> word;) all.push_back(word);
    return all;
  }

  static std::vector<std::string> simulateArgs(const fs::path& input, const fs::path& output,
                                               const std::string& threads) {
    return args("-s", input, output,
                "-Hmin 1 -Hmax 2 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 6 -p 0.5 -m 4 -seed 11 "
                "-threads " +
                    threads);
  }

  static std::vector<std::string> batchArgs(const fs::path& output, const std::string& utilStep,
                                            const std::string& threads) {
    return args("-a", "", output,
                "-utilMin 0.3 -utilMax 0.5 -utilStep " + utilStep +
                    " -Mmin 2 -Mmax 2 -Mstep 1 -tminset 10 -tmaxset 100 -n 6 -taskSets 6 "
                    "-Hmin 1 -Hmax 2 -Hstep 1 -Tmin 5 -Tmax 10 -Tstep 5 -p 0.5 -horizon 2000 "
                    "-seed 4 -threads " +
                    threads);
  }
};

const fs::path kExample = fs::path(SMSWEEP_EXAMPLES) / "taskset.csv";

TEST_F(SweepEndToEndTest, StreamingEngineWritesTheSameRowsForAnyThreadCount) {
  const fs::path one = dir_ / "one.csv";
  const fs::path eight = dir_ / "eight.csv";
  std::vector<std::string> first = simulateArgs(kExample, one, "1");
  std::vector<std::string> second = simulateArgs(kExample, eight, "8");
  for (auto* list : {&first, &second}) list->insert(list->end(), {"-engine", "streaming"});
  const ProcessRun a = run(first);
  const ProcessRun b = run(second);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(readFile(one), readFile(eight));
  EXPECT_GT(readFile(one).size(), 500u);
}

TEST_F(SweepEndToEndTest, SimulateWritesTheSameRowsForAnyThreadCount) {
  const fs::path one = dir_ / "one.csv";
  const fs::path eight = dir_ / "eight.csv";
  const ProcessRun first = run(simulateArgs(kExample, one, "1"));
  const ProcessRun second = run(simulateArgs(kExample, eight, "8"));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out.rfind("Seed: 11\nWrote ", 0), 0u) << first.out;
  EXPECT_EQ(first.err, "");
  const std::string rows = readFile(one);
  EXPECT_EQ(rows, readFile(eight));
  EXPECT_EQ(rows.rfind("TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n", 0), 0u);
  EXPECT_GT(std::count(rows.begin(), rows.end(), '\n'), 10);
}

// The rows of a small sweep of the example, recorded from an earlier build:
// any change to the draws, the tie orders or the arithmetic of a run shows
// here.
TEST_F(SweepEndToEndTest, SimulateReproducesTheRecordedSweepOfTheExample) {
  const fs::path output = dir_ / "rows.csv";
  const ProcessRun result =
      run(args("-s", kExample, output,
               "-Hmin 1 -Hmax 4 -Hstep 1 -Tmin 10 -Tmax 40 -Tstep 10 -p 0.5 -m 4 -seed 3"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(output), readFile(fs::path(SMSWEEP_TEST_DATA) / "example_sweep_seed3.csv"));
}

// Overload through the program, one H and one Theta without lock requests:
// every job due inside the window that does not complete by its deadline is
// counted, whether it completes late or not at all.
TEST_F(SweepEndToEndTest, SimulateCountsEveryMissOfTheWindow) {
  struct Case {
    const char* name;
    fs::path input;
    std::string options;
    std::string misses;  // dlmiss of every policy's row
  };
  const Case cases[] = {
      // Hyperperiod 10: one job completes at 9, after its deadline 5; the
      // other two are unfinished at 10 and were due at 5.
      {"three 9/10/5 on one core", writeTaskSet("three.csv", "9,10,5\n9,10,5\n9,10,5\n"),
       "-m 1 -Tmin 1 -Tmax 1", "3"},
      {"15/10/10 alone", writeTaskSet("alone.csv", "15,10,10\n"), "-m 1 -Tmin 1 -Tmax 1", "1"},
      {"the example on one core", kExample, "-m 1 -Tmin 40 -Tmax 40", "32204"},
  };
  // Both engines count the same misses here.
  for (const std::string engine : {"exact", "streaming"}) {
    for (const Case& c : cases) {
      const fs::path output = dir_ / "rows.csv";
      const ProcessRun result = run(args("-s", c.input, output,
                                         c.options +
                                             " -Hmin 1 -Hmax 1 -Hstep 1 -Tstep 1 "
                                             "-p 1e-300 -seed 1 -engine " +
                                             engine));
      ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
      std::istringstream rows(readFile(output));
      std::string line;
      std::getline(rows, line);
      int count = 0;
      while (std::getline(rows, line)) {
        ++count;
        EXPECT_EQ(line.substr(line.rfind(',') + 1), c.misses) << c.name << ", " << engine;
      }
      EXPECT_EQ(count, static_cast<int>(kSmPolicyCount)) << c.name;
    }
  }
}

// A Theta range ends at the double of its typed end: the runs labelled 3.0
// in 0.3 to 3.0 are those of Theta given as 3.0, not of 0.3 + 9 * 0.3 =
// 2.9999999999999996, whose slice boundaries round differently here.
TEST_F(SweepEndToEndTest, SimulateRunsTheTypedEndOfAThetaRange) {
  const fs::path input = writeTaskSet("generated.csv",
                                      "7.854564,12,12\n0.022175,12,12\n0.536383,23,23\n"
                                      "28.748701,43,43\n0.011326,35,35\n4.513861,10,10\n");
  const auto rows = [&](const std::string& theta) {
    const fs::path output = dir_ / "rows.csv";
    const ProcessRun result =
        run(args("-s", input, output, theta + " -Hmin 1 -Hmax 1 -Hstep 1 -p 1e-300 -m 2 -seed 7"));
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(output);
  };
  const std::string range = rows("-Tmin 0.3 -Tmax 3.0 -Tstep 0.3");
  const std::string alone = rows("-Tmin 3.0 -Tmax 3.0 -Tstep 1");
  const std::string header = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n";
  ASSERT_EQ(alone.rfind(header, 0), 0u);
  const std::string last = alone.substr(header.size());
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), static_cast<long>(kSmPolicyCount));
  EXPECT_EQ(range.substr(range.size() - last.size()), last);
  EXPECT_NE(rows("-Tmin 2.9999999999999996 -Tmax 2.9999999999999996 -Tstep 1"), alone);
}

// Range bounds are the decimals typed: 0.30000000000000001 reads as the
// double of 0.3, but 0.30000000000000001 + 2 x 0.3 lies past 0.9.
TEST_F(SweepEndToEndTest, RangesAreWalkedFromTheTextTyped) {
  const fs::path input = writeTaskSet("generated.csv",
                                      "7.854564,12,12\n0.022175,12,12\n0.536383,23,23\n"
                                      "28.748701,43,43\n0.011326,35,35\n4.513861,10,10\n");
  const fs::path output = dir_ / "rows.csv";
  const auto simulate = [&](const std::string& theta) {
    const ProcessRun result =
        run(args("-s", input, output, theta + " -Hmin 1 -Hmax 1 -Hstep 1 -p 1e-300 -m 2 -seed 7"));
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(output);
  };
  const std::string toNine = simulate("-Tmin 0.3 -Tmax 0.9 -Tstep 0.3");
  EXPECT_EQ(simulate("-Tmin 3E-1 -Tmax 9e-1 -Tstep .3"), toNine);
  const std::string toSix = simulate("-Tmin 0.3 -Tmax 0.6 -Tstep 0.3");
  EXPECT_NE(toSix, toNine);
  EXPECT_EQ(simulate("-Tmin 0.30000000000000001 -Tmax 0.9 -Tstep 0.3"), toSix);

  const auto batch = [&](const std::string& util) {
    const ProcessRun result =
        run(args("-a", "", output,
                 util + " -Mmin 2 -Mmax 2 -Mstep 1 -tminset 10 -tmaxset 100 -n 6 -taskSets 1 "
                        "-Hmin 1 -Hmax 1 -Hstep 1 -Tmin 5 -Tmax 5 -Tstep 5 -p 0.5 -horizon 200 "
                        "-seed 4 -threads 2"));
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(output);
  };
  const std::string downToThree = batch("-utilMin 0.3 -utilMax 0.5 -utilStep 0.1");
  EXPECT_EQ(batch("-utilMin 3e-1 -utilMax .5 -utilStep 1E-1"), downToThree);
  const std::string downToFour = batch("-utilMin 0.4 -utilMax 0.5 -utilStep 0.1");
  EXPECT_NE(downToFour, downToThree);
  EXPECT_EQ(batch("-utilMin 0.30000000000000001 -utilMax 0.5 -utilStep 0.1"), downToFour);
}

// Slices start at k x Theta over the whole window. Boundaries once formed by
// adding 0.1 up fell 0.0001 short of their multiples from 737,901 ms on,
// after which no request was granted: 779 misses in a hyperperiod where a
// 737,000 ms window has none. And the streaming engine once passed a
// boundary that a completion reached one ulp late in double arithmetic.
TEST_F(SweepEndToEndTest, SlicesStartAtTheirTrueTimesInEveryEngine) {
  struct Case {
    const char* name;
    const char* tasks;
    const char* options;
    // The rows after the header, without TS,n,u,Tmin,Tmax,M,H: Theta, then
    // the policy's SMLP value, then `after`. At H = 1 every policy grants
    // the one SM, so the rows differ in that column only.
    const char* theta;
    const char* after;
    bool longWindow = false;
  };
  const Case cases[] = {
      {"a hyperperiod of tenths",
       "cost,period,deadline\n0.09,1000,1000\n0.09,1000,1000\n0.09,999,999\n",
       "-m 2 -Tmin 0.1 -Tmax 0.1 -p 1 -seed 6", "0.100000,", ",0.200000,0", true},
      {"a completion one ulp past a boundary", "3.06,10,10\n4.1,10,10\n",
       "-m 1 -Tmin 3.06 -Tmax 3.06 -p 1 -seed 749479544 -jobs 1", "3.060000,",
       ",0.609234,0,2,0,0.410000,0.716000"},
      {"another completion one ulp past a boundary", "3.31,5,5\n5.66,10,10\n1.58,10,10\n",
       "-m 1 -Tmin 3.31 -Tmax 3.31 -p 1 -seed 2077849235", "3.310000,", ",6.298251,1"},
  };
  for (const Case& c : cases) {
    const fs::path input = writeTaskSet("tasks.csv", c.tasks);
    for (const char* engine : {"exact", "streaming"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + engine);
      // 10^7 boundaries held at once take minutes in a sanitizer build.
      if (kSanitizedBuild && c.longWindow && std::string(engine) == "exact") continue;
      const fs::path output = dir_ / "rows.csv";
      const ProcessRun result = run(
          args("-s", input, output,
               std::string(c.options) + " -Hmin 1 -Hmax 1 -Hstep 1 -Tstep 1 -engine " + engine));
      ASSERT_EQ(result.status, 0) << result.err;
      std::istringstream rows(readFile(output));
      std::string line, tails;
      std::getline(rows, line);  // header
      while (std::getline(rows, line)) {
        std::size_t at = 0;
        for (int field = 0; field < 7; ++field) at = line.find(',', at) + 1;
        tails += line.substr(at) + "\n";
      }
      EXPECT_EQ(tails, rowsOfEveryPolicy(c.theta, c.after));
    }
  }
}

TEST_F(SweepEndToEndTest, SimulateRowCarriesTheTaskSetsUtilization) {
  // No task draws a lock request, so no run is skipped and none blocks.
  const fs::path input = writeTaskSet("three.csv", "cost,period,deadline\n1,4,4\n2,5,5\n0,10,10\n");
  const fs::path output = dir_ / "rows.csv";
  const ProcessRun result = run(args(
      "-s", input, output, "-Hmin 4 -Hmax 4 -Hstep 1 -Tmin 5 -Tmax 5 -Tstep 1 -p 1e-300 -m 2"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("Seed: ", 0), 0u);
  EXPECT_EQ(readFile(output),
            "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n" +
                rowsOfEveryPolicy("1,3,0.650000,-1.000000,-1.000000,2,4,5.000000,", ",0.000000,0"));
}

// One core, horizon 10, Theta 1, no lock request. EDF runs A (3,10,2) 0-3,
// B (3,10,4) 3-6, C's first job (1,5,5) 6-7 and its second 7-8: A, B and
// C's first job miss. D (5,10,20) runs from 8 and is unfinished at 10, but
// its deadline lies beyond the horizon. umax is D's 0.5, usum the set's
// 0.3 + 0.3 + 0.2 + 0.5.
TEST_F(SweepEndToEndTest, JobColumnsCountReleasedAndUnfinishedJobs) {
  const fs::path input = writeTaskSet("uni.csv", "3,10,2\n3,10,4\n1,5,5\n5,10,20\n");
  const std::string options = "-Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 -p 1e-300 -m 1";
  const fs::path output = dir_ / "rows.csv";
  ProcessRun result = run(args("-s", input, output, options + " -jobs 1"));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string start = "1,4,1.300000,-1.000000,-1.000000,1,1,1.000000,";
  EXPECT_EQ(readFile(output),
            "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss,jobs,unfinished,umax,usum\n" +
                rowsOfEveryPolicy(start, ",0.000000,3,5,1,0.500000,1.300000"));
  // Without the option, or with -jobs 0, the eleven columns stay as they are.
  for (const std::string extra : {"", " -jobs 0"}) {
    result = run(args("-s", input, output, options + extra));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(output), "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n" +
                                    rowsOfEveryPolicy(start, ",0.000000,3"));
  }
}

TEST_F(SweepEndToEndTest, SimulateEndsWithRowsWrittenAndConfigurationsSkipped) {
  // Every task draws a request at every H; with Theta from 1 to 40 ms some
  // Theta values are shorter than the longest section drawn.
  const fs::path output = dir_ / "rows.csv";
  const ProcessRun result =
      run(args("-s", kExample, output,
               "-Hmin 1 -Hmax 3 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1 -p 1 -m 4 -seed 3"));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string rows = readFile(output);
  const auto written = std::count(rows.begin(), rows.end(), '\n') - 1;
  const auto skipped = 3 * 40 - written / static_cast<long>(kSmPolicyCount);
  ASSERT_GT(skipped, 0);
  ASSERT_GT(written, 0);
  EXPECT_EQ(result.out, "Seed: 3\nWrote " + std::to_string(written) + " rows; skipped " +
                            std::to_string(skipped) +
                            " (H, Theta) configurations with Theta shorter than the longest "
                            "critical section drawn\n");
}

TEST_F(SweepEndToEndTest, BatchAppendsTheJobColumnsToEveryRow) {
  std::vector<std::string> arguments = batchArgs(dir_ / "jobs.csv", "0.2", "2");
  arguments.insert(arguments.end(), {"-jobs", "1"});
  const ProcessRun result = run(arguments);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string rows = readFile(dir_ / "jobs.csv");
  EXPECT_EQ(
      rows.rfind("TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss,jobs,unfinished,umax,usum\n", 0),
      0u);
  std::istringstream lines(rows);
  std::string line;
  std::getline(lines, line);
  int count = 0;
  for (; std::getline(lines, line); ++count) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 14) << line;
  }
  EXPECT_GT(count, 0);
}

TEST_F(SweepEndToEndTest, TraceLeavesTheRowsAsTheyAreAndNeedsOneConfiguration) {
  const std::string one = "-Hmin 3 -Hmax 3 -Hstep 1 -Tmin 30 -Tmax 30 -Tstep 1 -p 0.5 -m 4 -seed 3";
  const fs::path plain = dir_ / "plain.csv";
  const fs::path traced = dir_ / "traced.csv";
  const fs::path trace = dir_ / "run.json";
  ASSERT_EQ(run(args("-s", kExample, plain, one)).status, 0);
  const ProcessRun result = run(args("-s", kExample, traced, one + " -trace " + trace.string()));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(traced), readFile(plain));
  const std::string json = readFile(trace);
  EXPECT_EQ(json.rfind("{\"displayTimeUnit\":\"ms\",", 0), 0u);
  EXPECT_EQ(json.substr(json.size() - 4), "\n]}\n");

  struct Case {
    const char* name;
    std::string options;
    int status;
    std::string out;
    std::string errPart;
  };
  const std::string oneOf =
      "Trace needs one H and one Theta (-traceH and -traceTheta, or Hmin equal to Hmax and Tmin "
      "equal to Tmax)\n";
  const std::string range = "-Hmin 2 -Hmax 8 -Hstep 2 -Tmin 0.5 -Tmax 3 -Tstep 0.5 -p 1 -m 4";
  const std::string traceTo = " -trace " + (dir_ / "never.json").string();
  // Every task draws a request at every H; at H 4 (seed 3) the longest is
  // 25.39 ms, so every Theta of the range is skipped there.
  const Case cases[] = {
      {"two H", "-Hmin 3 -Hmax 4 -Hstep 1 -Tmin 30 -Tmax 30 -Tstep 1 -p 0.5 -m 4" + traceTo, 2,
       oneOf, ""},
      {"two Theta", "-Hmin 3 -Hmax 3 -Hstep 1 -Tmin 30 -Tmax 31 -Tstep 1 -p 0.5 -m 4" + traceTo, 2,
       oneOf, ""},
      {"configuration skipped",
       "-Hmin 3 -Hmax 3 -Hstep 1 -Tmin 0.5 -Tmax 0.5 -Tstep 1 -p 1 -m 4" + traceTo, 2,
       "Trace Theta 0.5 ms is skipped at H 3 with seed 3: it is shorter than the longest critical "
       "section drawn for that H, ",
       ""},
      {"H skipped by the step", range + " -traceH 5 -traceTheta 1" + traceTo, 2,
       "Trace H 5 is not an H of the sweep (Hmin 2 to Hmax 8 in steps of 2)\n", ""},
      {"H beyond the range", range + " -traceH 10 -traceTheta 1" + traceTo, 2,
       "Trace H 10 is not an H of the sweep (Hmin 2 to Hmax 8 in steps of 2)\n", ""},
      {"Theta between two values", range + " -traceH 4 -traceTheta 0.75" + traceTo, 2,
       "Trace Theta 0.75 is not a Theta of the sweep (Tmin 0.5 to Tmax 3 in steps of 0.5)\n", ""},
      {"Theta skipped at that H", range + " -traceH 4 -traceTheta 2.5e0" + traceTo, 2,
       "Trace Theta 2.5e0 ms is skipped at H 4 with seed 3: ", ""},
      {"no trace file", range + " -traceH 4 -traceTheta 1", 2,
       "Missing trace filename (-traceH and -traceTheta need -trace)\n", ""},
      {"H without Theta", range + " -traceH 4" + traceTo, 2,
       "Trace needs both -traceH and -traceTheta\n", ""},
  };
  for (const Case& c : cases) {
    const fs::path rows = dir_ / "rows.csv";
    const ProcessRun failed = run(args("-s", kExample, rows, c.options + " -seed 3"));
    EXPECT_EQ(failed.status, c.status) << c.name;
    EXPECT_EQ(failed.out.rfind(c.out, 0), 0u) << c.name << ": " << failed.out;
    EXPECT_NE(failed.err.find(c.errPart), std::string::npos) << c.name << ": " << failed.err;
    EXPECT_FALSE(fs::exists(dir_ / "never.json")) << c.name;
    EXPECT_FALSE(fs::exists(rows)) << c.name;
  }
}

// -traceH and -traceTheta pick one configuration of a sweep over ranges:
// the rows are those of the sweep without a trace, and the trace is that of
// the runs behind the rows of that H and Theta, with the requests drawn for
// that H. (The scripts' tests check the traced schedules against the rows.)
TEST_F(SweepEndToEndTest, TraceOfOneConfigurationWithinASweepLeavesItsRowsAsTheyAre) {
  const std::string sweep =
      "-Hmin 2 -Hmax 6 -Hstep 2 -Tmin 10 -Tmax 40 -Tstep 10 -p 0.5 -m 4 -seed 4 -horizon 600";
  for (const char* engine : {"exact", "streaming"}) {
    SCOPED_TRACE(engine);
    const std::string options = sweep + " -engine " + engine;
    const fs::path plain = dir_ / "plain.csv";
    ASSERT_EQ(run(args("-s", kExample, plain, options)).status, 0);
    const fs::path traced = dir_ / "traced.csv";
    const fs::path trace = dir_ / "row.json";
    const ProcessRun result = run(args(
        "-s", kExample, traced, options + " -traceH 4 -traceTheta 4e1 -trace " + trace.string()));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readFile(traced), readFile(plain));
    const std::string json = readFile(trace);
    EXPECT_NE(json.find("\"M\":4,\"H\":4,\"theta\":40,"), std::string::npos);
    // Each run's outcome in the trace is its row's.
    std::istringstream lines(readFile(plain));
    std::string line;
    int found = 0;
    while (std::getline(lines, line)) {
      const std::vector<std::string> f = splitFields(line);
      if (f.size() < 11 || f[6] != "4" || f[7] != "40.000000") continue;
      const std::string outcome = "\"smlp\":" + f[8] + ",\"dlmiss\":" + f[10] + ",";
      EXPECT_NE(json.find(outcome), std::string::npos) << outcome;
      ++found;
    }
    EXPECT_EQ(found, static_cast<int>(kSmPolicyCount));
  }
}

// A run that cannot start fails before -o is emptied: the old results, or
// the task set that -o names, stay as they were.
TEST_F(SweepEndToEndTest, SimulateFailuresExitWithStatusOneAndLeaveTheFilesAlone) {
  const std::string taskSetText = "cost,period,deadline\n1,10,10\n";
  const fs::path good = writeTaskSet("good.csv", taskSetText);
  const fs::path malformed = writeTaskSet("bad.csv", "cost,period,deadline\n1,10,10\n2,abc,5\n");
  const fs::path empty = writeTaskSet("empty.csv", "cost,period,deadline\n");
  const fs::path coprime = writeTaskSet("long.csv", kCoprimeTaskSet);
  // 2^31 jobs of the 1 ms task: far more memory than the machine has.
  const fs::path crowded =
      writeTaskSet("crowded.csv", "cost,period,deadline\n0.5,1,1\n1,2147483647,2147483647\n");
  fs::create_symlink(good, dir_ / "link.csv");
  fs::create_hard_link(good, dir_ / "hard.csv");
  const fs::path output = dir_ / "out.csv";
  const std::string oldResults = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\nold,row\n";
  const std::string missing = (dir_ / "missing" / "out.csv").string();
  struct Case {
    const char* name;
    fs::path input;
    fs::path output;
    std::string out;        // exact standard output
    std::string errPrefix;  // start of the one line on standard error
    std::string errPart;    // also somewhere in it
    bool inDirectory = false;
    bool outputLocked = false;  // another process holds the lock of -o
  };
  const Case cases[] = {
      {"results file cannot be opened", good, missing,
       "Seed: 5\nError opening file " + missing + "\n", "Error: cannot open " + missing,
       ": No such file or directory"},
      {"task set cannot be opened", dir_ / "absent.csv", output, "",
       "Error: Failed to load task data", "absent.csv: No such file or directory"},
      {"malformed number", malformed, output, "",
       "Error: ", "bad.csv:3: period: invalid stod argument"},
      {"no task", empty, output, "", "Error: ", "empty.csv holds no tasks"},
      {"hyperperiod too long", coprime, output, "", "Error: ", "4132280413 ms"},
      {"runs too large for memory", crowded, output, "", "Error: ", "jobs"},
      {"results file is the task set", good, good, "", "Error: the results file",
       "is the task-set file"},
      {"results file is the task set through ./", "good.csv", "./good.csv", "",
       "Error: the results file", "is the task-set file", true},
      {"results file is a symbolic link to the task set", good, dir_ / "link.csv", "",
       "Error: the results file", "is the task-set file"},
      {"results file is a hard link to the task set", good, dir_ / "hard.csv", "",
       "Error: the results file", "is the task-set file"},
      {"results file written by another run", good, output, "Seed: 5\n",
       "Error: " + output.string() + " is being written by another run", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(output, oldResults);
    int lock = -1;
    if (c.outputLocked) {
      lock = open(output.c_str(), O_RDONLY);
      ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    const ProcessRun result =
        run(args("-s", c.input, c.output,
                 "-Hmin 1 -Hmax 2 -Hstep 1 -Tmin 1 -Tmax 5 -Tstep 1 -p 0.5 -m 2 -seed 5"),
            RunOptions{StandardOutput::File, c.inDirectory});
    if (lock >= 0) close(lock);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.rfind(c.errPrefix, 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(readFile(output), oldResults);
    EXPECT_EQ(readFile(good), taskSetText);
  }
  EXPECT_FALSE(fs::exists(missing));
}

// The rows of a results file up to the end of the rows of H = `lastH`.
std::string rowsThroughH(const std::string& file, unsigned lastH) {
  std::istringstream lines(file);
  std::string kept;
  std::string line;
  std::getline(lines, line);
  kept = line + "\n";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i <= 6; ++i) std::getline(fields, field, ',');  // H is the seventh column
    if (std::stoul(field) > lastH) break;
    kept += line + "\n";
  }
  return kept;
}

// The disk fills during the second H: the run stops at once with the path
// and the reason, and the file at -o is the one the run found there, byte
// for byte, with nothing left under a temporary name.
TEST_F(SweepEndToEndTest, SimulateOnAFillingDiskLeavesTheOldFile) {
  const fs::path reference = dir_ / "reference.csv";
  const fs::path output = dir_ / "out.csv";
  const std::string options =
      "-Hmin 1 -Hmax 4 -Hstep 1 -Tmin 10 -Tmax 40 -Tstep 10 -p 0.5 -m 4 -seed 3 -threads 2";
  ASSERT_EQ(run(args("-s", kExample, reference, options)).status, 0);
  const std::string all = readFile(reference);
  const std::string first = rowsThroughH(all, 1);
  const std::string second = rowsThroughH(all, 2);
  ASSERT_LT(first.size() + 40, second.size());
  const std::string old = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\nold rows\n";
  writeFile(output, old);
  ProcessRun result;
  {
    const FileSizeLimit full(first.size() + 40);
    result = run(args("-s", kExample, output, options));
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: cannot write " + output.string() + ": File too large\n");
  EXPECT_EQ(readFile(output), old);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST_F(SweepEndToEndTest, SimulateWithStandardOutputClosedOrFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  const fs::path reference = dir_ / "reference.csv";
  const fs::path output = dir_ / "out.csv";
  ASSERT_EQ(run(simulateArgs(kExample, reference, "2")).status, 0);
  // No file takes descriptor 1, so the seed never lands in the results.
  ProcessRun result = run(simulateArgs(kExample, output, "2"), RunOptions{StandardOutput::Closed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(output), readFile(reference));

  result = run(simulateArgs(kExample, output, "2"), RunOptions{StandardOutput::Full});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: cannot write standard output: No space left on device\n");
  EXPECT_EQ(readFile(output), readFile(reference));
}

TEST_F(SweepEndToEndTest, ResultsOnAFullDeviceFailBeforeAnyRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  for (const std::vector<std::string>& arguments :
       {simulateArgs(kExample, "/dev/full", "2"), batchArgs("/dev/full", "0.2", "2")}) {
    SCOPED_TRACE(arguments[0]);
    const ProcessRun result = run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Seed: " + std::string(arguments[0] == "-s" ? "11" : "4") + "\n");
    EXPECT_EQ(result.err, "Error: cannot write /dev/full: No space left on device\n");
  }
}

// Work far larger than any machine's memory is refused with one error line
// before anything of it is allocated, instead of ending in the out-of-memory
// killer.
TEST_F(SweepEndToEndTest, WorkTooLargeForMemoryIsRefusedBeforeItStarts) {
  std::string thousandTasks = "cost,period,deadline\n";
  for (int i = 0; i < 1000; ++i) thousandTasks += "1,10,10\n";
  const fs::path input = writeTaskSet("thousand.csv", thousandTasks);
  const fs::path output = dir_ / "out.csv";
  const std::string sweep = " -Hmin 1 -Hstep 1 -Tmin 1 -Tmax 5 -Tstep 1 -p 0.5 -seed 5";
  const std::string batch =
      " -utilMin 0.3 -utilMax 0.3 -utilStep 0.1 -Mmin 2 -Mstep 1 -tminset 10 -tmaxset 100 "
      "-taskSets 5 -horizon 100";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string errStart;
  };
  const Case cases[] = {
      {"2^32 SMs", args("-s", input, output, "-m 2 -Hmax 4294967295" + sweep),
       "Error: lock requests of 1000 tasks for up to 4294967295 SMs would need about "},
      {"2^32 tasks generated",
       args("-t", "", output, "-m 2 -tmin 10 -tmax 100 -n 4294967295 -u 0.5"),
       "Error: generating 4294967295 tasks would need about "},
      {"2^32 cores in a batch",
       args("-a", "", output, "-n 6 -Mmax 4294967295 -Hmax 2" + sweep + batch), "Error: "},
      {"2^32 SMs in a batch",
       args("-a", "", output, "-n 1000 -Mmax 2 -Hmax 4294967295" + sweep + batch), "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessRun result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
    EXPECT_NE(result.err.find(" MiB of memory available within the memory limit of "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST_F(SweepEndToEndTest, SimulateWarnsOfPeriodsThatAreNotWholeMilliseconds) {
  const fs::path input = writeTaskSet("fractional.csv", "1,2.5,2.5\n1,4,4\n");
  const fs::path output = dir_ / "rows.csv";
  const std::string warning = "Warning: " + input.string() +
                              " has periods that are not whole ms; the hyperperiod is taken over "
                              "their integer parts, and every run simulates ";
  struct Case {
    std::string bound;
    std::string simulated;
  };
  // Folded from the integers 2 and 4 within the periods, the hyperperiod is 4 ms.
  for (const Case& c : {Case{"", "4 ms\n"}, Case{"-horizon 3.5", "3.5 ms\n"}}) {
    const ProcessRun result = run(args("-s", input, output,
                                       "-Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 "
                                       "-p 1e-300 -m 1 -seed 1 " +
                                           c.bound));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Seed: 1\n", 0), 0u);
    EXPECT_EQ(result.err, warning + c.simulated);
  }
}

// A hyperperiod past 2147483647 ms: the exact engine refuses it, the
// streaming engine simulates it whole while it holds fewer than 2^40 jobs
// and otherwise refuses it with the job count.
TEST_F(SweepEndToEndTest, StreamingEngineSimulatesLongHyperperiodsWhole) {
  // Periods 2^16 and 32771: hyperperiod 2147680256 ms, 98307 jobs.
  const fs::path sparse = writeTaskSet("sparse.csv", "1,65536,65536\n1,32771,32771\n");
  // Periods 1 and 2^41 + 1: 2199023255554 jobs.
  const fs::path dense = writeTaskSet("dense.csv", "0.5,1,1\n1,2199023255553,2199023255553\n");
  const fs::path output = dir_ / "rows.csv";
  const std::string options =
      "-Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 -p 1e-300 -m 1 -seed 1";
  const ProcessRun exact = run(args("-s", sparse, output, options));
  EXPECT_EQ(exact.status, 1);
  EXPECT_NE(exact.err.find("2147680256 ms, longer than the 2147483647 ms"), std::string::npos)
      << exact.err;

  const ProcessRun whole = run(args("-s", sparse, output, options + " -engine streaming -jobs 1"));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string rows = readFile(output);
  // Both rows: every job of the hyperperiod released, none missed.
  EXPECT_NE(rows.find(",1,0.000000,0,98307,0,"), std::string::npos) << rows;
  EXPECT_NE(rows.find(",0,0.000000,0,98307,0,"), std::string::npos) << rows;

  const ProcessRun refused = run(args("-s", dense, output, options + " -engine streaming"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: the hyperperiod of " + dense.string() +
                " is 2199023255553 ms and holds 2199023255554 jobs, more than the 1099511627776 "
                "(2^40) a streaming run simulates whole; bound the simulated time with -horizon "
                "MS\n");
}

// Waits until the results file at `path`, or the copy a run stages for it
// ("NAME.tmp.XXXXXX" beside it), holds more than `bytes` bytes; false after
// a minute.
bool waitForSize(const fs::path& path, std::uintmax_t bytes) {
  const std::string staged = path.filename().string() + ".tmp.";
  for (int i = 0; i < 6000; ++i) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
      const std::string name = entry.path().filename().string();
      if (name != path.filename().string() && !name.starts_with(staged)) continue;
      const std::uintmax_t size = fs::file_size(entry.path(), error);
      if (!error && size > bytes) return true;
    }
    usleep(10000);
  }
  return false;
}

// The first interrupt's acknowledgement on standard error.
const std::string kStopping =
    "Stopping after the runs in progress (press Ctrl-C again to stop at once)\n";

// Interrupted once a few rows are in: no new run starts, the file holds the
// rows of the finished H values (those of a sweep that stops there) or of the
// first groups (those of a batch of that many groups), one line on standard
// error says which, and the status is 128 + N.
TEST_F(SweepEndToEndTest, InterruptedRunsKeepTheRowsOfFinishedWorkOnly) {
  const std::string sweep = "-m 4 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1 -p 0.5 -seed 1 -threads 2";
  const std::string batch =
      "-utilMin 0.5 -utilMax 0.5 -utilStep 0.1 -Mmin 2 -Mmax 2 -Mstep 1 -tminset 10 -tmaxset 100 "
      "-n 6 -Hmin 1 -Hmax 4 -Hstep 1 -Tmin 1 -Tmax 10 -Tstep 1 -p 0.5 -horizon 20000 -seed 4 "
      "-threads 2";
  const std::size_t header =
      std::string("TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n").size();
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    const fs::path output = dir_ / "interrupted.csv";
    const fs::path reference = dir_ / "reference.csv";

    fs::remove(output);
    pid_t pid = start(args("-s", kExample, output, "-Hmin 1 -Hmax 60 " + sweep));
    ASSERT_TRUE(waitForSize(output, header));
    kill(pid, signal);
    ProcessRun result = finish(pid);
    EXPECT_EQ(result.status, 128 + signal);
    unsigned first = 0;
    unsigned last = 0;
    const std::string prefix =
        kStopping + "Interrupted by " + name + ": " + output.string() + " holds the rows of H = ";
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    const int read = std::sscanf(result.err.c_str() + prefix.size(), "%u to %u", &first, &last);
    ASSERT_GE(read, 1) << result.err;
    if (read == 1) last = first;
    EXPECT_EQ(first, 1u);
    EXPECT_LT(last, 60u);
    // Then one line names the record of the H values it finished, which
    // -resume 1 takes (H = 1 on at least).
    const std::string record = "\n" + output.string() + ".resume keeps the rows of the first " +
                               std::to_string(last) + " H values and of ";
    EXPECT_NE(result.err.find(record), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3);
    ASSERT_EQ(
        run(args("-s", kExample, reference, "-Hmin 1 -Hmax " + std::to_string(last) + " " + sweep))
            .status,
        0);
    EXPECT_EQ(readFile(output), readFile(reference));

    fs::remove(output);
    pid = start(args("-a", "", output, "-taskSets 200 " + batch));
    ASSERT_TRUE(waitForSize(output, header));
    kill(pid, signal);
    result = finish(pid);
    EXPECT_EQ(result.status, 128 + signal);
    unsigned long long groups = 0;
    ASSERT_EQ(result.err.rfind(kStopping, 0), 0u) << result.err;
    ASSERT_EQ(std::sscanf(result.err.c_str() + kStopping.size(),
                          ("Interrupted by " + name + ": " + output.string() +
                           " holds the rows of the first %llu of 40 groups\n")
                              .c_str(),
                          &groups),
              1)
        << result.err;
    EXPECT_GE(groups, 1u);
    EXPECT_LT(groups, 40u);
    EXPECT_EQ(result.out.find("Done with simulations."), std::string::npos);
    ASSERT_EQ(
        run(args("-a", "", reference, "-taskSets " + std::to_string(5 * groups) + " " + batch))
            .status,
        0);
    EXPECT_EQ(readFile(output), readFile(reference));
  }
}

// A second signal ends the run at once: the file at -o is the one the run
// found there, and nothing it staged is left.
TEST_F(SweepEndToEndTest, SecondInterruptEndsAtOnceLeavingTheOldFile) {
  const fs::path output = dir_ / "interrupted.csv";
  const std::string old =
      "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n1,2,3,4,5,6,7,8,9,10,11\n";
  writeFile(output, old);
  const pid_t pid = start(args("-s", kExample, output,
                               "-m 4 -Hmin 1 -Hmax 60 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1 -p 0.5 "
                               "-seed 1 -threads 2"));
  ASSERT_TRUE(waitForSize(output, 100));
  kill(pid, SIGTERM);
  kill(pid, SIGINT);
  const ProcessRun result = finish(pid);
  EXPECT_TRUE(result.status == 128 + SIGINT || result.status == 128 + SIGTERM) << result.status;
  EXPECT_EQ(readFile(output), old);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// The largest task-set count is printed as it was given: the first of its
// 858993459 groups alone, as shard 0 of 858993459.
TEST_F(SweepEndToEndTest, BatchPrintsTheLargestTaskSetCountUnsigned) {
  const ProcessRun result =
      run(args("-a", "", dir_ / "rows.csv",
               "-utilMin 0.3 -utilMax 0.3 -utilStep 0.1 -Mmin 2 -Mmax 2 -Mstep 1 -tminset 10 "
               "-tmaxset 100 -n 6 -taskSets 4294967295 -Hmin 1 -Hmax 1 -Hstep 1 -Tmin 5 -Tmax 5 "
               "-Tstep 5 -p 0.5 -horizon 200 -seed 1 -shard 0/858993459"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Seed: 1\nStart: 0/4294967295 0.300000 2 10.000000 100.000000\n"
            "Done with simulations.\n");
}

// Under a tight address-space limit the worker pool cannot start its threads
// (on a machine with a few CPUs or more) or a run cannot get its memory: the
// program ends with one Error line and status 1, never with an abort (which
// a report that allocated once gave, 1 in some 20 runs under 40 MiB) nor a
// line per failing thread (2 or 3 once). 400 MiB is enough for the sweep.
TEST_F(SweepEndToEndTest, TightAddressSpaceEndsInAnErrorLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit";
#endif
  for (const std::size_t mib : {40u, 50u, 60u, 80u, 400u}) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(testing::Message() << mib << " MiB, attempt " << attempt);
      pid_t pid = -1;
      {
        const AddressSpaceLimit tight(mib << 20);
        pid = start(args("-s", kExample, dir_ / "out.csv",
                         "-m 4 -Hmin 1 -Hmax 2 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1 -p 0.5 -seed 1"));
      }
      const ProcessRun result = finish(pid);
      ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << ": " << result.err;
      if (mib == 400) {
        EXPECT_EQ(result.status, 0) << result.err;
      }
      if (result.status == 1) {
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      }
    }
  }
}

// A streaming run whose backlog would outgrow the limit (jobs of one core
// at utilisation 2.7, their sections run, waiting for it) stops with one
// Error line naming the run, its size and the limit, before the allocation
// that would fail (or, under a cgroup, the kill); no results file is left.
// The runs in flight share one budget, so the line is the same whatever the
// threads: with two, both policies' runs grow at once (each once had the
// whole budget to itself, and together they were killed).
TEST_F(SweepEndToEndTest, AStreamingBacklogOutgrowingTheLimitIsRefusedNamingIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit";
#endif
  const fs::path overloaded = dir_ / "overloaded.csv";
  ASSERT_EQ(run(args("-t", "", overloaded, "-m 1 -n 10 -u 2.7 -tmin 10 -tmax 100 -seed 1")).status,
            0);
  std::string firstError;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(testing::Message() << "-threads " << threads);
    pid_t pid = -1;
    {
      const AddressSpaceLimit limit(std::size_t{200} << 20);
      pid =
          start(args("-s", overloaded, dir_ / "out.csv",
                     "-m 1 -Hmin 4 -Hmax 4 -Hstep 1 -Tmin 1000 -Tmax 1000 -Tstep 1 -p 0.5 -seed 1 "
                     "-horizon 1e8 -engine streaming -threads " +
                         std::string(threads)));
    }
    const ProcessRun result = finish(pid);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("Error: task set 1: a run at H 4, Theta 1000 grows past ", 0), 0u)
        << result.err;
    EXPECT_NE(result.err.find("within the memory limit of 200 MiB; bound the simulated time with "
                              "-horizon\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
    if (firstError.empty()) firstError = result.err;
    EXPECT_EQ(result.err, firstError);
  }
}

// Streaming runs whose backlogs fit one at a time but not all at once (six
// runs of some 60 to 100 MiB under a limit of 200 MiB) give the rows of one
// thread on three: a run crowded out by the others is played again alone.
TEST_F(SweepEndToEndTest, StreamingBacklogsThatFitOneAtATimeGiveTheRowsOfOneThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit";
#endif
  const fs::path overloaded = dir_ / "overloaded.csv";
  ASSERT_EQ(run(args("-t", "", overloaded, "-m 1 -n 10 -u 2.7 -tmin 10 -tmax 100 -seed 1")).status,
            0);
  const std::string sweep =
      "-m 1 -Hmin 4 -Hmax 4 -Hstep 1 -Tmin 1000 -Tmax 3000 -Tstep 1000 -p 0.5 -seed 1 "
      "-horizon 1e7 -engine streaming -threads ";
  std::string reference;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(testing::Message() << "-threads " << threads);
    const fs::path output = dir_ / (std::string("rows-") + threads + ".csv");
    pid_t pid = -1;
    {
      const AddressSpaceLimit limit(std::size_t{200} << 20);
      pid = start(args("-s", overloaded, output, sweep + threads));
    }
    const ProcessRun result = finish(pid);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string rows = readFile(output);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'),
              1 + 3 * static_cast<long>(kSmPolicyCount));
    if (reference.empty()) reference = rows;
    EXPECT_EQ(rows, reference);
  }
}

// A batch whose runs each fit within the limit gives the rows of one thread
// without a limit whatever the threads and however tight the limit: the
// memory gate lets fewer runs go at once, and what a finished run freed is
// the process's no more (it once stayed with the thread that ran it, so 15
// threads under 400 MiB failed for memory where one thread went through).
TEST_F(SweepEndToEndTest, BatchUnderAnAddressSpaceLimitGivesTheRowsOfOneThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit";
#endif
  // Runs of some 60 MiB each (about 170000 jobs over 10^5 ms).
  const std::string batch =
      "-utilMin 0.7 -utilMax 0.7 -utilStep 0.1 -Mmin 2 -Mmax 4 -Mstep 2 -tminset 5 -tmaxset 50 "
      "-n 20 -taskSets 2 -Hmin 1 -Hmax 2 -Hstep 1 -Tmin 1 -Tmax 9 -Tstep 4 -p 0.5 -horizon 1e5 "
      "-seed 9 ";
  const fs::path reference = dir_ / "reference.csv";
  ASSERT_EQ(run(args("-a", "", reference, batch + "-threads 1")).status, 0);
  struct Case {
    const char* threads;
    std::size_t limitMiB;  // 0: none
  };
  for (const Case c : {Case{"15", 0}, Case{"1", 400}, Case{"15", 400}, Case{"15", 250}}) {
    SCOPED_TRACE(testing::Message() << "-threads " << c.threads << ", " << c.limitMiB << " MiB");
    const fs::path output = dir_ / "rows.csv";
    pid_t pid = -1;
    {
      std::unique_ptr<AddressSpaceLimit> limit;
      if (c.limitMiB > 0) limit = std::make_unique<AddressSpaceLimit>(c.limitMiB << 20);
      pid = start(args("-a", "", output, batch + "-threads " + c.threads));
    }
    const ProcessRun result = finish(pid);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(output), readFile(reference));
  }
}

// The memory a run may take is the process's limit, not the machine's: a run
// of some 690 MiB (its jobs, their requests, its events and slices, each
// table in whole 2 MiB blocks) under an address-space limit of 512 MiB is refused before -o is
// touched, naming the limit, instead of failing once it allocates.
TEST_F(SweepEndToEndTest, RunLargerThanTheProcessLimitIsRefusedNamingIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit";
#endif
  const fs::path input = writeTaskSet("big.csv", "1,997,997\n1,991,991\n1,983,983\n1,10,10\n");
  const fs::path output = dir_ / "out.csv";
  pid_t pid = -1;
  {
    const AddressSpaceLimit limit(std::size_t{512} << 20);
    pid = start(args("-s", input, output,
                     "-m 4 -Hmin 4 -Hmax 4 -Hstep 1 -Tmin 25 -Tmax 25 -Tstep 1 -p 0.5 -seed 4 "
                     "-horizon 1e8 -threads 2"));
  }
  const ProcessRun result = finish(pid);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: " + input.string() +
                            ": a run over 100000000 ms holds about 10302944 jobs (688.5 MiB), "
                            "more than the 410 MiB of memory available within the memory limit "
                            "of 512 MiB; bound the simulated time with -horizon\n");
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(SweepEndToEndTest, HorizonBoundsATaskSetTooLongToSimulateWhole) {
  const fs::path coprime = writeTaskSet("long.csv", kCoprimeTaskSet);
  const fs::path output = dir_ / "out.csv";
  const ProcessRun result =
      run(args("-s", coprime, output,
               "-Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 -p 1e-300 -m 2 -horizon 10000 "
               "-seed 1"));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string rows = readFile(output);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + static_cast<long>(kSmPolicyCount));
}

// Under a one-CPU affinity mask (which the program inherits) the pool holds
// one thread: any -threads, however large, and the default give the rows of
// -threads 1, quietly.
TEST_F(SweepEndToEndTest, ThreadCountsAreClampedToWhatThePoolCanGive) {
  const OneCpuAffinity oneCpu;
  ASSERT_TRUE(oneCpu.active());
  const fs::path reference = dir_ / "reference.csv";
  const fs::path batchReference = dir_ / "batch-reference.csv";
  const ProcessRun simulateOne = run(simulateArgs(kExample, reference, "1"));
  const ProcessRun batchOne = run(batchArgs(batchReference, "0.2", "1"));
  ASSERT_EQ(simulateOne.status, 0);
  ASSERT_EQ(batchOne.status, 0);
  for (const char* threads : {"0", "2", "70000", "100000", "4294967295"}) {
    SCOPED_TRACE(threads);
    const fs::path output = dir_ / "rows.csv";
    ProcessRun result = run(simulateArgs(kExample, output, threads));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, simulateOne.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(output), readFile(reference));
    result = run(batchArgs(output, "0.2", threads));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, batchOne.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(output), readFile(batchReference));
  }
}

TEST_F(SweepEndToEndTest, BatchIsReproducibleAndKeepsItsProgressLines) {
  const fs::path one = dir_ / "one.csv";
  const fs::path eight = dir_ / "eight.csv";
  const fs::path again = dir_ / "again.csv";
  const ProcessRun first = run(batchArgs(one, "0.2", "1"));
  const ProcessRun second = run(batchArgs(eight, "0.2", "8"));
  const ProcessRun third = run(batchArgs(again, "0.2", "8"));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out,
            "Seed: 4\n"
            "Start: 0/6 0.500000 2 10.000000 100.000000\n"
            "Start: 5/6 0.500000 2 10.000000 100.000000\n"
            "Start: 0/6 0.300000 2 10.000000 100.000000\n"
            "Start: 5/6 0.300000 2 10.000000 100.000000\n"
            "Done with simulations.\n");
  EXPECT_EQ(second.out, first.out);
  const std::string rows = readFile(one);
  EXPECT_EQ(rows, readFile(eight));
  EXPECT_EQ(rows, readFile(again));
  // Two utilisations x ten task sets x two H x two Theta x every policy at
  // most (a Theta shorter than a drawn section is skipped).
  const auto lines = std::count(rows.begin(), rows.end(), '\n');
  EXPECT_GT(lines, 1);
  EXPECT_LE(lines, 1 + 2 * 10 * 2 * 2 * static_cast<long>(kSmPolicyCount));
}

// Periods below 1 ms would be drawn as 0 and give rows of runs that never ran.
TEST_F(SweepEndToEndTest, BatchRejectsPeriodSetsBelowOneMillisecond) {
  for (const char* periods :
       {"-tminset 0.5 -tmaxset 3", "-tminset 0 -tmaxset 3", "-tminset 10 20 -tmaxset 100 0.9"}) {
    const fs::path output = dir_ / "never.csv";
    const ProcessRun result =
        run(args("-a", "", output,
                 std::string(periods) +
                     " -utilMin 0.5 -utilMax 0.5 -utilStep 0.1 -Mmin 1 -Mmax 1 -Mstep 1 -n 2 "
                     "-taskSets 1 -Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 -p 1 -seed 1"));
    EXPECT_EQ(result.status, 2) << periods;
    EXPECT_EQ(result.out, "Period sets must hold periods of at least 1\n") << periods;
    EXPECT_FALSE(fs::exists(output)) << periods;
  }
}

TEST_F(SweepEndToEndTest, BatchRejectsAZeroUtilizationStepOverARange) {
  const ProcessRun result = run(batchArgs(dir_ / "never.csv", "0", "2"));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "Utilization step must be positive\n");
  EXPECT_FALSE(fs::exists(dir_ / "never.csv"));
}

}  // namespace

}  // namespace smsweep

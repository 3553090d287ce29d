// What a run's log shows when standard output and error go to a file: every
// line as it is printed, in order, with progress lines and the interrupt's
// acknowledgement, and none of it in the results.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/work_estimate.h"
#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

class ConsoleEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> batchArgs(const std::string& taskSets) {
    return {"-a",       "-o",        (dir_ / "batch.csv").string(),
            "-utilMin", "0.5",       "-utilMax",
            "0.5",      "-utilStep", "0.1",
            "-Mmin",    "2",         "-Mmax",
            "2",        "-Mstep",    "1",
            "-tminset", "10",        "-tmaxset",
            "100",      "-n",        "6",
            "-Hmin",    "1",         "-Hmax",
            "4",        "-Hstep",    "1",
            "-Tmin",    "1",         "-Tmax",
            "10",       "-Tstep",    "1",
            "-p",       "0.5",       "-horizon",
            "20000",    "-seed",     "4",
            "-threads", "2",         "-taskSets",
            taskSets};
  }

  // Waits until the log holds `text`; false after a minute.
  bool waitForLog(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
      if (readFile(outPath()).find(text) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
};

const RunOptions kLog{StandardOutput::File, false, true};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The lines are in the log while the run goes on, so a second interrupt,
// which ends the program at once, loses none of them; the acknowledgement of
// the first comes after the lines printed before it.
TEST_F(ConsoleEndToEndTest, LinesReachTheLogAsTheyArePrintedAndSurviveASecondInterrupt) {
  const pid_t pid = start(batchArgs("400"), kLog);
  ASSERT_TRUE(waitForLog("Start: 10/400"));
  kill(pid, SIGINT);
  ASSERT_TRUE(waitForLog("Stopping after"));
  kill(pid, SIGINT);
  const ProcessRun result = finish(pid);
  EXPECT_EQ(result.status, 128 + SIGINT);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_GE(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[0], "Seed: 4");
  EXPECT_EQ(lines[1], "Start: 0/400 0.500000 2 10.000000 100.000000");
  std::size_t stopping = 1;
  while (stopping < lines.size() && startsWith(lines[stopping], "Start: ")) ++stopping;
  ASSERT_LT(stopping, lines.size());
  EXPECT_EQ(lines[stopping],
            "Stopping after the runs in progress (press Ctrl-C again to stop at once)");
  EXPECT_GE(stopping, 4u) << "Start: 10/400 was in the log before the interrupt";
}

// A run longer than 10 s logs a progress line every 10 s, between the run's
// other lines, counting the jobs of its estimate; the results hold rows
// only. The batch is far longer than any machine needs for its first line,
// and is stopped once that line is in the log. A short run logs none.
TEST_F(ConsoleEndToEndTest, ARedirectedLongRunLogsProgressLinesEveryTenSeconds) {
  if (kSanitizedBuild) GTEST_SKIP() << "a run of over 10 s takes minutes in this build";
  const pid_t pid = start(batchArgs("100000"), kLog);
  ASSERT_TRUE(waitForLog("Progress: "));
  kill(pid, SIGINT);
  ProcessRun result = finish(pid);
  EXPECT_EQ(result.status, 128 + SIGINT);
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Seed: 4");
  std::size_t progressLines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (startsWith(lines[i], "Progress: ")) {
      ++progressLines;
      // Jobs of the estimate done, the task sets beside them.
      EXPECT_NE(lines[i].find(" jobs ("), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find("/100000 task sets), "), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(" elapsed"), std::string::npos) << lines[i];
    } else if (!startsWith(lines[i], "Stopping after the runs in progress") &&
               !startsWith(lines[i], "Interrupted by SIGINT: ") &&
               // The record of what it finished, for -resume 1.
               !startsWith(lines[i], (dir_ / "batch.csv.resume keeps the rows of ").string()) &&
               !(i == 1 && startsWith(lines[i], "Estimate: "))) {  // some 50 minutes of work
      EXPECT_TRUE(startsWith(lines[i], "Start: ")) << lines[i];
    }
  }
  EXPECT_GE(progressLines, 1u) << result.out;
  EXPECT_EQ(readFile(dir_ / "batch.csv").find("Progress"), std::string::npos);

  result = run(batchArgs("10"), kLog);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out,
            "Seed: 4\nStart: 0/10 0.500000 2 10.000000 100.000000\n"
            "Start: 5/10 0.500000 2 10.000000 100.000000\nDone with simulations.\n");
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream text(line);
  for (std::string field; std::getline(text, field, ',');) fields.push_back(field);
  return fields;
}

// The values of the column `name` of a results file, row by row.
std::vector<std::string> column(const std::string& file, const std::string& name) {
  const std::vector<std::string> lines = splitLines(file);
  std::vector<std::string> values;
  if (lines.empty()) return values;
  const std::vector<std::string> header = fieldsOf(lines[0]);
  const auto index = std::find(header.begin(), header.end(), name) - header.begin();
  for (std::size_t i = 1; i < lines.size(); ++i) values.push_back(fieldsOf(lines[i]).at(index));
  return values;
}

// With a line at every step (the interval set to 0 for the test): -s counts
// the runs it makes, a Theta shorter than a section drawn being none, and -a
// the jobs of its estimate with the task sets done and skipped beside them;
// both end with all of it done, the jobs being those of the rows.
TEST_F(ConsoleEndToEndTest, ProgressLinesCountTheWorkThatIsMade) {
  setenv("SMSWEEP_PROGRESS_INTERVAL_MS", "0", 1);
  const ProcessRun sweep = run({"-s",
                                "-i",
                                (fs::path(SMSWEEP_EXAMPLES) / "taskset.csv").string(),
                                "-o",
                                (dir_ / "sweep.csv").string(),
                                "-m",
                                "4",
                                "-Hmin",
                                "1",
                                "-Hmax",
                                "3",
                                "-Hstep",
                                "1",
                                "-Tmin",
                                "1",
                                "-Tmax",
                                "40",
                                "-Tstep",
                                "1",
                                "-p",
                                "1",
                                "-seed",
                                "3",
                                "-horizon",
                                "1000"});
  const ProcessRun batch = run({"-a",       "-o",        (dir_ / "work.csv").string(),
                                "-utilMin", "0.5",       "-utilMax",
                                "0.5",      "-utilStep", "0.1",
                                "-Mmin",    "2",         "-Mmax",
                                "2",        "-Mstep",    "1",
                                "-tminset", "10",        "1000",
                                "-tmaxset", "100",       "100000",
                                "-n",       "4",         "-taskSets",
                                "5",        "-Hmin",     "1",
                                "-Hmax",    "1",         "-Hstep",
                                "1",        "-Tmin",     "1",
                                "-Tmax",    "1",         "-Tstep",
                                "1",        "-p",        "0.5",
                                "-seed",    "4",         "-jobs",
                                "1",        "-threads",  "2"});
  unsetenv("SMSWEEP_PROGRESS_INTERVAL_MS");
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  ASSERT_EQ(batch.status, 0) << batch.err;

  const std::size_t runs = splitLines(readFile(dir_ / "sweep.csv")).size() - 1;
  ASSERT_LT(runs, 3u * 40 * 2);  // some Theta values are skipped
  const std::string made = "/" + std::to_string(runs) + " runs, ";
  const std::vector<std::string> sweepLines = splitLines(sweep.progress);
  ASSERT_GT(sweepLines.size(), 10u) << sweep.progress;
  for (const std::string& line : sweepLines) EXPECT_NE(line.find(made), std::string::npos) << line;
  EXPECT_TRUE(startsWith(sweepLines.back(), "Progress: " + std::to_string(runs) + made));

  std::uint64_t jobs = 0;
  for (const std::string& value : column(readFile(dir_ / "work.csv"), "jobs")) {
    jobs += std::stoull(value);
  }
  ASSERT_GT(jobs, 0u);
  const std::string all = std::to_string(jobs) + "/" + std::to_string(jobs) + " jobs";
  EXPECT_NE(batch.out.find("Skipping task set 4 "), std::string::npos) << batch.out;
  const std::vector<std::string> batchLines = splitLines(batch.progress);
  ASSERT_GT(batchLines.size(), 5u) << batch.progress;
  // How much the first lines find done or skipped depends on when they
  // come (a sanitizer build is slower); every line's total is the batch's.
  for (const std::string& line : batchLines) {
    EXPECT_NE(line.find("/" + std::to_string(jobs) + " jobs ("), std::string::npos) << line;
  }
  EXPECT_TRUE(startsWith(batchLines.back(), "Progress: " + all + " (10/10 task sets, 5 skipped), "))
      << batchLines.back();
}

// Waits until the file at `path` holds `text`; false after a minute.
bool waitForText(const fs::path& path, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (readFile(path).find(text) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

// Work estimated to take more than a minute says so on standard error
// before it starts, with -horizon or without: the jobs of every run's
// horizon, the runs, and the time on its threads. The estimate of -s is
// jobsWithin of the example's hyperperiod times the runs its sweep makes:
// 9884 of the 2 x 200 x 40 configurations, the others having a Theta shorter
// than a drawn section (the rows a run of the same sweep writes). Within a
// -horizon of 2 x 10^9 ms a task of period 1 ms makes two runs of 2 x 10^9
// jobs (that once started without a word).
TEST_F(ConsoleEndToEndTest, LongRunsPrintTheirEstimateFirst) {
  const auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> split;
    for (std::string word; in >> word;) split.push_back(word);
    return split;
  };
  if (kSanitizedBuild) GTEST_SKIP() << "runs of a minute take many in this build";
  const std::string example = std::string(SMSWEEP_EXAMPLES) + "/taskset.csv";
  const fs::path longSet = dir_ / "long.csv";
  std::ofstream(longSet) << "1,2147483647,2147483647\n1,2147483629,2147483629\n0.5,1,1\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string estimate;
  } cases[] = {
      {"sweep",
       {"-s",    "-i",     example,  "-o",       (dir_ / "r.csv").string(),
        "-m",    "4",      "-Hmin",  "1",        "-Hmax",
        "200",   "-Hstep", "1",      "-Tmin",    "1",
        "-Tmax", "40",     "-Tstep", "1",        "-p",
        "0.5",   "-seed",  "1",      "-threads", "1"},
       "Estimate: about 3.18e+08 jobs in 9884 runs, about 1m36s on 1 threads; -horizon MS "
       "bounds every run\n"},
      {"sweep within -horizon",
       words("-s -i " + longSet.string() + " -o " + (dir_ / "h.csv").string() +
             " -m 2 -Hmin 1 -Hmax 1 -Hstep 1 -Tmin 1 -Tmax 1 -Tstep 1 -p 0.5 -seed 1 -engine "
             "streaming -horizon 2e9 -threads 1"),
       "Estimate: about 4e+09 jobs in 2 runs, about 10m00s on 1 threads; -horizon MS bounds "
       "every run\n"},
      {"batch",
       {"-a",        "-o",        (dir_ / "b.csv").string(),
        "-utilMin",  "0.5",       "-utilMax",
        "0.5",       "-utilStep", "0.1",
        "-Mmin",     "2",         "-Mmax",
        "2",         "-Mstep",    "1",
        "-tminset",  "10",        "-tmaxset",
        "1000",      "-n",        "8",
        "-taskSets", "5",         "-Hmin",
        "1",         "-Hmax",     "2",
        "-Hstep",    "1",         "-Tmin",
        "1",         "-Tmax",     "10",
        "-Tstep",    "1",         "-p",
        "0.5",       "-seed",     "3",
        "-engine",   "streaming", "-threads",
        "1"},
       "Estimate: about "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = start(c.args);
    ASSERT_TRUE(waitForText(errPath(), "\n"));
    // Two signals sent at once may arrive as one: the second goes once the
    // first is acknowledged, and stops the run at once.
    kill(pid, SIGINT);
    ASSERT_TRUE(waitForText(errPath(), "Stopping after"));
    kill(pid, SIGINT);
    const ProcessRun result = finish(pid);
    EXPECT_EQ(result.err.rfind(c.estimate, 0), 0u) << result.err;
    EXPECT_EQ(result.out.rfind("Seed: ", 0), 0u) << result.out;
  }
}

// The time is the jobs shared by the threads, or the largest run alone when
// that is longer: two runs of 4.3 x 10^9 jobs take a quarter of an hour
// whatever the threads (they were once given 1m26s on 15).
TEST(LongRunEstimateTest, OnlyRunsLongerThanAMinuteAreEstimated) {
  const struct {
    SweepWork work;
    Engine engine;
    unsigned threads;
    std::optional<std::string> estimate;
  } cases[] = {
      {{1e8, 10, 1e7}, Engine::Exact, 1, std::nullopt},      // 30 s
      {{1e9, 10, 1e8}, Engine::Exact, 8, std::nullopt},      // 37.5 s
      {{1e8, 1, 1e8}, Engine::Streaming, 15, std::nullopt},  // 15 s, one run
      {{1e9, 10, 1e8}, Engine::Streaming, 1, "about 1e+09 jobs in 10 runs, about 2m30s on 1"},
      {{1.2e16, 4, 3e15}, Engine::Exact, 4, "about 1.2e+16 jobs in 4 runs, about 10416d16h on 4"},
      {{8.6e9, 2, 4.3e9},
       Engine::Streaming,
       15,
       "about 8.6e+09 jobs in 2 runs, about 10m45s on 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work.jobs);
    const std::optional<std::string> line = longRunEstimate(c.work, c.engine, c.threads);
    if (!c.estimate) {
      EXPECT_EQ(line, std::nullopt);
      continue;
    }
    EXPECT_EQ(line, "Estimate: " + *c.estimate + " threads; -horizon MS bounds every run");
  }
}

}  // namespace

}  // namespace smsweep

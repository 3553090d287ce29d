// What a run's log shows when standard output and error go to a file: every
// line as it is printed, in order, with progress lines and the interrupt's
// acknowledgement, and none of it in the results.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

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

// A run longer than 10 s logs a progress line every 10 s and one at the end,
// after the closing line; the results hold rows only. A short run logs none.
TEST_F(ConsoleEndToEndTest, ARedirectedLongRunLogsProgressLinesEveryTenSeconds) {
  ProcessRun result = run(batchArgs("500"), kLog);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::vector<std::string> lines = splitLines(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Seed: 4");
  EXPECT_TRUE(startsWith(lines.back(), "Progress: 500/500 task sets, ")) << lines.back();
  EXPECT_EQ(lines.back().find("left"), std::string::npos) << lines.back();
  EXPECT_EQ(lines[lines.size() - 2], "Done with simulations.");
  std::size_t progressLines = 0;
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    if (startsWith(lines[i], "Progress: ")) {
      ++progressLines;
      EXPECT_NE(lines[i].find(" task sets, "), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(" elapsed, about "), std::string::npos) << lines[i];
    } else {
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

}  // namespace

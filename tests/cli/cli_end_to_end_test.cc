// Runs the built program as a child process and compares its output, exit
// status and files byte for byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

class CliEndToEndTest : public ProgramTest {
 protected:
  // The tests below edit this list by position: the output path is at index 2, the value of -m at
  // index 4, and the seed pair has to stay last so that it can be cut off.
  std::vector<std::string> generateArgs(const fs::path& output, const std::string& seed) {
    return {"-t", "-o", output.string(), "-m",    "2", "-tmin", "10", "-tmax", "100", "-n",
            "10", "-u", "0.4",           "-seed", seed};
  }
};

TEST_F(CliEndToEndTest, UsageIsPrintedExactlyForNoArgumentAndInvalidMode) {
  // The usage starts with the program's path as it was called, hence the binary's own path here.
  // Both cases print the same text and differ in status alone: 0 without arguments, 2 for a mode
  // that does not exist.
  const std::string expected = std::string(SMSWEEP_BINARY) +
                               "\nUsage: (first argument must be either -t or -s or -a)\n" +
                               readFile(fs::path(SMSWEEP_TEST_DATA) / "usage.txt");
  struct {
    std::vector<std::string> args;
    int status;
  } const cases[] = {{{}, 0}, {{"-x"}, 2}};
  for (const auto& c : cases) {
    const ProcessRun result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CliEndToEndTest, FailedChecksPrintMessagesAndCreateNoFile) {
  const fs::path output = dir_ / "never.csv";
  const ProcessRun result = run({"-t", "-o", output.string(), "-m", "4"});
  EXPECT_EQ(result.status, 2);
  // The checks do not stop at the first failure. With both period bounds absent, their comparison
  // still adds its own line at the end.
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
    const std::string start =
        "Seed: 7\nGenerating task set..\nOutput to " + output.string() + "\nTotal utilisation ";
    // rfind with position 0 matches only at the start, which makes this a prefix check; the
    // figures after it are read further down.
    EXPECT_EQ(result.out.rfind(start, 0), 0u) << result.out;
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
  // A third run with the same seed, made for its console text; it writes first.csv again, whose
  // earlier content is already in `text`.
  const std::string out = run(generateArgs(first, "7")).out;
  double printed = 0;
  ASSERT_EQ(std::sscanf(out.substr(out.find("Total")).c_str(), "Total utilisation %lf", &printed),
            1);
  EXPECT_NEAR(printed, utilization, 1e-5);  // the file's costs have six decimals
  EXPECT_NE(out.find(" of the target 0.800000 (M 2 x u 0.400000); 0 of 10 tasks capped at "
                     "utilisation 1\n"),
            std::string::npos)
      << out;
}

// A task's utilisation is its share times M, capped at 1: one task for 4
// cores at 0.9 reaches 1 of the 3.6 asked for, and says so.
TEST_F(CliEndToEndTest, GenerateTellsTheUtilisationReachedBesideTheTarget) {
  const fs::path output = dir_ / "one.csv";
  // One task takes the whole share of 0.9 without a random draw, times 4 cores 3.6, and its cost
  // is cut to its period. The utilisation is 1 whatever period the seed gives, so the output can
  // be compared whole.
  const ProcessRun result = run({"-t", "-o", output.string(), "-m", "4", "-tmin", "10", "-tmax",
                                 "100", "-n", "1", "-u", "0.9", "-seed", "2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Seed: 2\nGenerating task set..\nOutput to " + output.string() +
                            "\nTotal utilisation 1.000000 of the target 3.600000 (M 4 x u "
                            "0.900000); 1 of 1 tasks capped at utilisation 1\n");
}

TEST_F(CliEndToEndTest, InvalidValueIsRefusedBeforeAnyFileIsCreated) {
  const fs::path output = dir_ / "never.csv";
  std::vector<std::string> args = generateArgs(output, "7");
  args[4] = "-4";  // the value of -m
  const ProcessRun result = run(args);
  EXPECT_EQ(result.status, 2);
  // The refusal is the only output: neither the seed line nor a message of the option checks joins
  // it.
  EXPECT_EQ(result.out, "Invalid value for -m: -4\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(output));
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
  // Drops the last two arguments, the option and its value. The later run passes the printed seed
  // back through generateArgs and must give the bytes of first.csv.
  args.resize(args.size() - 2);  // no -seed
  const ProcessRun first = run(args);
  args[2] = (dir_ / "second.csv").string();
  const ProcessRun second = run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  unsigned seedValue = 0;
  ASSERT_EQ(std::sscanf(first.out.c_str(), "Seed: %u\nGenerating task set..\n", &seedValue), 1)
      << first.out;
  // Compares the first lines, which hold the seeds, up to their line feed.
  EXPECT_NE(first.out.substr(0, first.out.find('\n')), second.out.substr(0, second.out.find('\n')));
  EXPECT_NE(readFile(dir_ / "first.csv"), readFile(dir_ / "second.csv"));

  const fs::path again = dir_ / "again.csv";
  ASSERT_EQ(run(generateArgs(again, std::to_string(seedValue))).status, 0);
  EXPECT_EQ(readFile(again), readFile(dir_ / "first.csv"));
}

TEST_F(CliEndToEndTest, GenerateToAnUnwritablePathFailsWithStatusOne) {
  // The parent directory is never made, so the open fails. The set is announced before that, which
  // puts the seed line in the output, and the status is 1 rather than the 2 of a refused option.
  const fs::path output = dir_ / "missing" / "out.csv";
  const ProcessRun result = run(generateArgs(output, "7"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Seed: 7\nGenerating task set..\nError opening file " + output.string() + "\n");
  EXPECT_EQ(result.err, "Error: cannot open " + output.string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(output));
}

// The file opens but takes no byte: a write failure, not an open failure.
TEST_F(CliEndToEndTest, GenerateToAFullDeviceIsAWriteError) {
  // On Linux this device opens normally and fails each write for lack of space. Systems without it
  // skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  const ProcessRun result = run(generateArgs("/dev/full", "7"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Seed: 7\nGenerating task set..\n");
  EXPECT_EQ(result.err, "Error: cannot write /dev/full: No space left on device\n");
}

// Past a file-size limit (`ulimit -f`, under which SIGXFSZ once ended the
// program with its staged file left behind) the write fails as on a full
// disk: one Error line, status 1, the old file as it was and nothing staged.
TEST_F(CliEndToEndTest, GeneratePastAFileSizeLimitKeepsTheOldFile) {
  const fs::path output = dir_ / "set.csv";
  writeFile(output, "old\n");
  std::vector<std::string> args = generateArgs(output, "7");
  args[10] = "2000";  // -n: some 50 KB
  pid_t pid = -1;
  {
    const FileSizeLimit limit(4096);
    pid = start(args);
  }
  const ProcessRun result = finish(pid);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: cannot write " + output.string() + ": File too large\n");
  EXPECT_EQ(readFile(output), "old\n");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// A signal while -t writes its file (its staged name is there) ends the
// program once the file is whole under its own name, and leaves nothing
// staged (the staged file once stayed).
TEST_F(CliEndToEndTest, GenerateEndedWhileWritingLeavesTheWholeFile) {
  const fs::path output = dir_ / "set.csv";
  std::vector<std::string> args = generateArgs(output, "7");
  args[10] = "1000000";  // -n: some 25 MB, written in tens of ms
  const auto staged = [&] {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    }
    return false;
  };
  const pid_t pid = start(args);
  bool seen = false;
  for (int i = 0; i < 60000 && !seen && !fs::exists(output); ++i) {
    seen = staged();
    if (!seen) usleep(500);
  }
  ASSERT_TRUE(seen) << "the staged file was never seen";
  kill(pid, SIGTERM);
  const ProcessRun result = finish(pid);
  EXPECT_EQ(result.status, -1);  // ended by the signal
  EXPECT_FALSE(staged());
  const std::string text = readFile(output);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000001);
  EXPECT_TRUE(text.ends_with("\n"));
}

// Standard output that cannot be written is reported when the program ends;
// a closed standard output is no error, and no file takes its place.
TEST_F(CliEndToEndTest, StandardOutputFullOrClosed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  const fs::path output = dir_ / "set.csv";
  // The status is 1 although the task set itself is written in full, as the read below shows.
  ProcessRun result = run(generateArgs(output, "7"), RunOptions{StandardOutput::Full});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: cannot write standard output: No space left on device\n");
  const std::string written = readFile(output);
  EXPECT_EQ(written.rfind("cost,period,deadline\n", 0), 0u);

  // Removed so that the last comparison reads what the second run wrote. With descriptor 1 closed,
  // the next file opened could get that number and receive the console text; equal bytes show that
  // it did not.
  fs::remove(output);
  result = run(generateArgs(output, "7"), RunOptions{StandardOutput::Closed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(output), written);
}

}  // namespace

}  // namespace smsweep

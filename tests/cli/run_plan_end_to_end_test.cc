// -check 1 on a batch or a sweep tells its plan: the runs and rows it counts
// are those the run then writes, its byte sizes bound the files it writes,
// and it names the memory of the largest run. Work whose outputs are large
// tells the same plan and runs only with -largeOutputs 1.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"
#include "support/sanitized_build.h"

namespace smsweep {

namespace {

// Compares what -check 1 says about a batch or a sweep with what the same options then write. Each
// plan test runs the check first, reads the number of runs from its text, then does the real run:
// rows must match exactly, while file sizes only have to stay within the stated ones, which
// kibOf() reads from the text. The last test needs no -check: a batch with too many task-set files
// must print its sizes and stop, then run once -largeOutputs 1 is added.
class RunPlanEndToEndTest : public ProgramTest {
 protected:
  std::vector<std::string> batchArgs(const std::vector<std::string>& extra) {
    // Two utilizations (0.5 and 0.8), two values of M (2 and 4) and five task sets for each pair
    // make 2 * 2 * 5 = 20 task sets, the number of files the plan must name. `extra` goes at the
    // end, so the check and the real run share all other options.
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

// Reads the size that follows the phrase `after` in the plan and returns it in KiB: "results about
// 1.5 MiB" gives 1536, and a number with another unit is returned as it stands. If no number
// follows, the result is 0, so the bound fails for a file that is not empty.
double kibOf(const std::string& text, const std::string& after) {
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  double value = 0;
  char unit[8] = {};
  // %3s stops after three characters, so a comma or bracket right behind the unit is not read into
  // it and "MiB," still compares equal to "MiB".
  std::sscanf(text.c_str() + at + after.size(), "%lf %3s", &value, unit);
  return std::string(unit) == "MiB" ? value * 1024 : value;
}

TEST_F(RunPlanEndToEndTest, TheCheckTellsTheRowsAndBoundsTheFilesTheBatchWrites) {
  const ProcessRun check = run(batchArgs({"-check", "1"}));
  ASSERT_EQ(check.status, 0) << check.err;
  // The check must leave no results file; otherwise the row count further down could be reading
  // the check's output instead of the batch's.
  EXPECT_FALSE(fs::exists(dir_ / "rows.csv"));
  unsigned long long runs = 0;
  unsigned long long rows = 0;
  // %*g reads the estimated jobs without storing them, and such a field is not counted in the
  // return value, so 1 means that the runs were read. The jobs are only an estimate and are not
  // compared.
  ASSERT_EQ(std::sscanf(check.out.c_str(), "Plan: about %*g jobs in %llu runs", &runs), 1)
      << check.out;
  // The plan states the rows separately from the runs. Finding the same number in "(N rows)" is
  // what allows `rows` to be set from `runs` below.
  ASSERT_NE(check.out.find("(" + std::to_string(runs) + " rows)"), std::string::npos) << check.out;
  rows = runs;
  EXPECT_NE(check.out.find(", 20 task-set files of at most "), std::string::npos) << check.out;

  const ProcessRun batch = run(batchArgs({}));
  ASSERT_EQ(batch.status, 0) << batch.err;
  const std::vector<std::string> written = splitLines(readFile(dir_ / "rows.csv"));
  // The header is taken off, and the count must be equal, not just within a bound: the plan counts
  // its rows, while its sizes are upper estimates.
  EXPECT_EQ(written.size() - 1, rows);
  // The division is done in double so that a fraction of a KiB counts: 1536 bytes are 1.5, where
  // integer division would give 1 and let a file pass a bound it exceeds.
  EXPECT_LE(static_cast<double>(fs::file_size(dir_ / "rows.csv")) / 1024,
            kibOf(check.out, "results about "));
  EXPECT_LE(static_cast<double>(fs::file_size(dir_ / "stats.csv")) / 1024,
            kibOf(check.out, "task statistics about "));
  // The plan's "at most" is for a single task-set file, not their sum, so the largest file in the
  // directory is the one to compare.
  std::size_t largest = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "sets")) {
    // The type is named because file_size returns std::uintmax_t, which need not be the same type
    // as std::size_t, and std::max cannot deduce one type from two.
    largest = std::max<std::size_t>(largest, fs::file_size(entry.path()));
  }
  EXPECT_LE(static_cast<double>(largest) / 1024, kibOf(check.out, "task-set files of at most "));
  EXPECT_NE(check.out.find("\nMemory: the largest run holds about "), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("of memory available within the memory limit of "), std::string::npos);
}

// A sweep's plan: its runs are the rows it writes, and the results, the task
// statistics and the trace are within their sizes; a task set that cannot be
// loaded is said, with status 0, as the options themselves are sound.
TEST_F(RunPlanEndToEndTest, TheCheckOfASweepTellsItsRowsAndBoundsItsFiles) {
  // The path after -i must stay at index 2, because the end of this test replaces it there.
  // -traceH and -traceTheta equal -Hmax and -Tmax, so the run they name lies inside the swept
  // ranges.
  const std::vector<std::string> sweep = {"-s",
                                          "-i",
                                          std::string(SMSWEEP_EXAMPLES) + "/taskset.csv",
                                          "-o",
                                          (dir_ / "rows.csv").string(),
                                          "-m",
                                          "4",
                                          "-Hmin",
                                          "1",
                                          "-Hmax",
                                          "6",
                                          "-Hstep",
                                          "1",
                                          "-Tmin",
                                          "5",
                                          "-Tmax",
                                          "40",
                                          "-Tstep",
                                          "5",
                                          "-p",
                                          "0.5",
                                          "-seed",
                                          "4",
                                          "-horizon",
                                          "2000",
                                          "-taskStats",
                                          (dir_ / "stats.csv").string(),
                                          "-trace",
                                          (dir_ / "trace.json").string(),
                                          "-traceH",
                                          "6",
                                          "-traceTheta",
                                          "40"};
  std::vector<std::string> checked = sweep;
  checked.insert(checked.end(), {"-check", "1"});
  const ProcessRun check = run(checked);
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_FALSE(fs::exists(dir_ / "rows.csv"));
  unsigned long long runs = 0;
  ASSERT_EQ(std::sscanf(check.out.c_str(), "Plan: about %*g jobs in %llu runs", &runs), 1)
      << check.out;
  EXPECT_NE(check.out.find("\nMemory: the largest run holds about "), std::string::npos)
      << check.out;

  const ProcessRun swept = run(sweep);
  ASSERT_EQ(swept.status, 0) << swept.err;
  EXPECT_EQ(splitLines(readFile(dir_ / "rows.csv")).size() - 1, runs);
  // Pairs each output with the words that come before its size in the plan. kibOf() reads on from
  // the end of these words, so they must match the plan's text exactly.
  const struct {
    const char* file;
    const char* size;
  } files[] = {{"rows.csv", "results about "},
               {"stats.csv", "task statistics about "},
               {"trace.json", "trace about "}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    EXPECT_LE(static_cast<double>(fs::file_size(dir_ / f.file)) / 1024, kibOf(check.out, f.size));
  }

  // Points -i at a file that does not exist and keeps -check 1, so only the loading of the task
  // set can go wrong.
  checked[2] = (dir_ / "none.csv").string();
  const ProcessRun missing = run(checked);
  EXPECT_EQ(missing.status, 0);
  // Only the start of the output is compared, up to and including the path; whatever the program
  // adds after it is left open.
  EXPECT_EQ(missing.out.rfind("Plan: not estimated: cannot open " + checked[2], 0), 0u)
      << missing.out;
}

// Past 10^5 task-set files a batch tells its plan and is refused, leaving
// nothing; with -largeOutputs 1 it runs and writes them.
TEST_F(RunPlanEndToEndTest, LargeOutputsNeedTheirOption) {
  if (kSanitizedBuild) GTEST_SKIP() << "writing 10^5 files takes minutes in this build";
  // One utilization and one M with 100005 task sets give as many files, five past the limit. A
  // single H, a single T and a horizon of 50 keep each run short, so the second run spends little
  // on anything but the files.
  std::vector<std::string> batch = {"-a",
                                    "-o",
                                    (dir_ / "rows.csv").string(),
                                    "-utilMin",
                                    "0.5",
                                    "-utilMax",
                                    "0.5",
                                    "-utilStep",
                                    "0.1",
                                    "-Mmin",
                                    "2",
                                    "-Mmax",
                                    "2",
                                    "-Mstep",
                                    "1",
                                    "-tminset",
                                    "10",
                                    "-tmaxset",
                                    "100",
                                    "-n",
                                    "4",
                                    "-taskSets",
                                    "100005",
                                    "-Hmin",
                                    "1",
                                    "-Hmax",
                                    "1",
                                    "-Hstep",
                                    "1",
                                    "-Tmin",
                                    "5",
                                    "-Tmax",
                                    "5",
                                    "-Tstep",
                                    "5",
                                    "-p",
                                    "0.5",
                                    "-horizon",
                                    "50",
                                    "-seed",
                                    "3",
                                    "-taskSetDir",
                                    (dir_ / "sets").string()};
  // Run without -check, so the refusal comes from an ordinary run: the sizes go to standard output
  // and the error, which names the option to add, to standard error.
  const ProcessRun refused = run(batch);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Outputs: results about "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find(", 100005 task-set files of at most "), std::string::npos);
  EXPECT_NE(refused.err.find("Error: the outputs would take up to "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("-largeOutputs 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "rows.csv"));
  // The directory itself may have been created, but it must hold nothing. A file left here could
  // also raise the count taken after the second run.
  EXPECT_FALSE(fs::exists(dir_ / "sets") && !fs::is_empty(dir_ / "sets"));

  // Adds the option to the same vector, so nothing but -largeOutputs 1 separates the refused run
  // from the one that succeeds.
  batch.insert(batch.end(), {"-largeOutputs", "1"});
  const ProcessRun ran = run(batch);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::size_t files = 0;
  // The entries are only counted, so the loop variable is never read; the attribute keeps
  // compilers from warning about that.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "sets")) ++files;
  EXPECT_EQ(files, 100005u);
}

}  // namespace

}  // namespace smsweep

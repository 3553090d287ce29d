// The options of the model that differ from the default one, through the
// built program: defaults leave the recorded files of earlier builds as they
// were, and each option changes what it says it does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

// Builds argument lists for the -t, -a, -s and -merge modes, runs the program on files in the
// test's temporary directory, and compares what it writes with recorded files or with another
// run's output. The helpers return a complete, valid argument list with the caller's options
// appended, so a test states only what it changes. Exit status 0 is asserted before an output file
// is compared, so a failed run isn't mistaken for a difference in content. Refusals are checked by
// status and exact message: 2 with the text on standard output for wrong options, 1 with the text
// on standard error for failures found later.
class ModelOptionsEndToEndTest : public ProgramTest {
 protected:
  // The values sit at fixed positions because the extra options go last: RefusalsOfTheGenerator
  // overwrites -m, -n and -u at indices 4, 10 and 12. Inserting an option before them would make
  // that test change the wrong arguments.
  std::vector<std::string> generateArgs(const fs::path& output,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"-t",    "-o", output.string(), "-m",    "4",
                                  "-tmin", "10", "-tmax",         "1000",  "-n",
                                  "12",    "-u", "0.9",           "-seed", "7"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // The seed and the ranges belong to the recorded batch_seed5.csv, so changing a value here
  // breaks the byte comparisons with it. The grid is small but varies each swept quantity:
  // utilisation 0.5 and 0.9, H 1 and 2, and T 2, 5 and 8.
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
  const std::vector<std::string> generatorDefaults = {"-generator", "capped", "-periodGranularity",
                                                      "1"};
  const std::vector<std::string> runDefaults = {"-jobOrder", "independent", "-requestDraw", "perH"};
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "defaults given" : "defaults left out");
    const fs::path tasks = dir_ / "tasks.csv";
    const ProcessRun generated =
        run(generateArgs(tasks, given ? generatorDefaults : std::vector<std::string>{}));
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(readFile(tasks), readFile(recorded("generate_m4_n12_seed7.csv")));
    std::vector<std::string> extra;
    if (given) {
      extra = generatorDefaults;
      extra.insert(extra.end(), runDefaults.begin(), runDefaults.end());
      extra.insert(extra.end(), {"-taskCount", "perGroup"});
    }
    const fs::path rows = dir_ / "rows.csv";
    const ProcessRun batch = run(batchArgs(rows, extra));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(readFile(rows), readFile(recorded("batch_seed5.csv")));
    const fs::path sweep = dir_ / "sweep.csv";
    std::vector<std::string> s = {"-s",
                                  "-i",
                                  std::string(SMSWEEP_EXAMPLES) + "/taskset.csv",
                                  "-o",
                                  sweep.string(),
                                  "-Hmin",
                                  "1",
                                  "-Hmax",
                                  "4",
                                  "-Hstep",
                                  "1",
                                  "-Tmin",
                                  "10",
                                  "-Tmax",
                                  "40",
                                  "-Tstep",
                                  "10",
                                  "-p",
                                  "0.5",
                                  "-m",
                                  "4",
                                  "-seed",
                                  "3"};
    if (given) s.insert(s.end(), runDefaults.begin(), runDefaults.end());
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(readFile(sweep), readFile(recorded("example_sweep_seed3.csv")));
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
    // The first line is the header; it is read and dropped so that the loop sees only task rows.
    std::getline(lines, line);
    double total = 0.0;
    while (std::getline(lines, line)) {
      double cost = 0, period = 0, deadline = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &cost, &period, &deadline), 3);
      // Doing without the cap must not yield a task that needs more than its whole period, so this
      // holds for all three generators.
      EXPECT_LE(cost, period);
      total += cost / period;
    }
    // Costs are written with six decimals.
    if (std::string(generator) == "capped") {
      // The bound is 0.1 below the target of 3.6, so a shortfall caused by rounding alone could
      // not pass as the effect of the cap.
      EXPECT_LT(total, 3.5);
    } else {
      // Rounding a cost to six decimals shifts it by at most 5e-7. With periods of at least 10 and
      // 12 tasks, that moves the total by about 6e-7, far inside the tolerance.
      EXPECT_NEAR(total, 3.6, 1e-4);
    }
  }
}

TEST_F(ModelOptionsEndToEndTest, RefusalsOfTheGenerator) {
  const fs::path tasks = dir_ / "tasks.csv";
  // 8 x 0.99 over 9 tasks: UUniFast-Discard keeps about 1 vector in 10^7.
  std::vector<std::string> a = generateArgs(tasks, {"-generator", "discard"});
  // The target becomes 8 x 0.99 = 7.92 while nine tasks of at most 1 can reach 9, so together they
  // may fall short of full use by only 1.08. That is why nearly all draws are discarded.
  a[4] = "8";      // -m
  a[10] = "9";     // -n
  a[12] = "0.99";  // -u
  const ProcessRun exhausted = run(a);
  EXPECT_EQ(exhausted.status, 1);
  EXPECT_EQ(exhausted.err,
            "Error: -generator discard drew no 9 utilisations of at most 1 summing to 7.920000 "
            "(m 8 x u 0.990000) in 10001 draws\n");
  // Giving up must not leave an empty or partial task file that a later run could take for a
  // result.
  EXPECT_FALSE(fs::exists(tasks));

  // The rest of the command line is complete, so -generator is the one thing to object to. The
  // test creates no x.csv, and the expected message is about the option, not about the input.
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
    // The fragment matches both "Skipping" and "Skipped", so a set left out under either wording
    // fails the test.
    EXPECT_EQ(result.out.find("Skipp"), std::string::npos) << result.out;
    EXPECT_NE(readFile(rows), readFile(capped));
    // Comparing the headers separately shows that the difference found above lies in the data rows
    // and not in a change of columns.
    EXPECT_EQ(readFile(rows).substr(0, 46), readFile(capped).substr(0, 46));  // the header
  }
}

// Row 0 is the header, so callers start at index 1 for data and subtract one from the size to
// count it.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitLines(text)) rows.push_back(splitFields(line));
  return rows;
}

// Every run of the sweep has one row per task, in the order of the results
// rows, and the tasks' counts add up to the run's; the results file is the
// one the sweep writes without -taskStats.
TEST_F(ModelOptionsEndToEndTest, TaskStatsOfASweepAddUpToItsRows) {
  const fs::path plain = dir_ / "plain.csv";
  const fs::path rowsPath = dir_ / "rows.csv";
  const fs::path tasksPath = dir_ / "tasks.csv";
  std::vector<std::string> a = {"-s",    "-i",    std::string(SMSWEEP_EXAMPLES) + "/taskset.csv",
                                "-o",    "",      "-m",
                                "2",     "-Hmin", "1",
                                "-Hmax", "3",     "-Hstep",
                                "1",     "-Tmin", "10",
                                "-Tmax", "30",    "-Tstep",
                                "10",    "-p",    "0.5",
                                "-seed", "3",     "-horizon",
                                "3000",  "-jobs", "1"};
  a[4] = plain.string();
  ASSERT_EQ(run(a).status, 0);
  a[4] = rowsPath.string();
  a.insert(a.end(), {"-taskStats", tasksPath.string()});
  const ProcessRun result = run(a);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(rowsPath), readFile(plain));
  const auto rows = csvRows(readFile(rowsPath));
  const auto tasks = csvRows(readFile(tasksPath));
  ASSERT_GT(rows.size(), 4u);
  const std::size_t n = std::stoul(rows[1][1]);
  ASSERT_EQ(tasks.size() - 1, (rows.size() - 1) * n);
  EXPECT_EQ(readFile(tasksPath).substr(0, 101),
            "TS,H,Theta,SMLP,task,jobs,misses,unfinished,maxResponse,maxBlocking,cost,period,"
            "deadline,request,s,k\n");
  const auto taskSet = csvRows(readFile(std::string(SMSWEEP_EXAMPLES) + "/taskset.csv"));
  ASSERT_EQ(taskSet.size() - 1, n);
  std::uint64_t misses = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::uint64_t jobs = 0, missed = 0, unfinished = 0;
    double blocking = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::vector<std::string>& t = tasks[1 + (r - 1) * n + k];
      ASSERT_EQ(t.size(), 16u);
      // The task as the task-set file has it, and its request at this H:
      // s within [0, C] and k within [1, H], both 0 without a request.
      EXPECT_EQ(t[10], taskSet[1 + k][0]);
      EXPECT_EQ(t[11], taskSet[1 + k][1]);
      EXPECT_EQ(t[12], taskSet[1 + k][2]);
      if (t[13] == "1") {
        EXPECT_LE(std::stod(t[14]), std::stod(t[10]) + 1e-6);
        EXPECT_GE(std::stoul(t[15]), 1u);
        EXPECT_LE(std::stoul(t[15]), std::stoul(t[1]));
      } else {
        EXPECT_EQ(t[13], "0");
        EXPECT_EQ(t[14], "0.000000");
        EXPECT_EQ(t[15], "0");
        EXPECT_EQ(std::stod(t[9]), 0.0) << "blocking without a request";
      }
      // TS, H, Theta and SMLP of the run's row; tasks numbered from 1.
      EXPECT_EQ(t[0], rows[r][0]);
      EXPECT_EQ(t[1], rows[r][6]);
      EXPECT_EQ(t[2], rows[r][7]);
      EXPECT_EQ(t[3], rows[r][8]);
      EXPECT_EQ(t[4], std::to_string(k + 1));
      jobs += std::stoull(t[5]);
      missed += std::stoull(t[6]);
      unfinished += std::stoull(t[7]);
      EXPECT_GT(std::stod(t[8]), 0.0);
      blocking = std::max(blocking, std::stod(t[9]));
    }
    EXPECT_EQ(missed, std::stoull(rows[r][10])) << r;
    EXPECT_EQ(jobs, std::stoull(rows[r][11])) << r;
    EXPECT_EQ(unfinished, std::stoull(rows[r][12])) << r;
    EXPECT_DOUBLE_EQ(blocking, std::stod(rows[r][9])) << r;
    misses += missed;
  }
  EXPECT_GT(misses, 0u) << "the sweep must have misses to attribute";
}

TEST_F(ModelOptionsEndToEndTest, TaskStatsFileIsCheckedBeforeAnythingIsEmptied) {
  const fs::path rowsPath = dir_ / "rows.csv";
  const fs::path tasksPath = dir_ / "tasks.csv";
  // -taskStats comes last with an empty value, so each case below sets its path through a.back().
  // Options added after it would break that.
  std::vector<std::string> a = {"-s",
                                "-i",
                                std::string(SMSWEEP_EXAMPLES) + "/taskset.csv",
                                "-o",
                                rowsPath.string(),
                                "-m",
                                "2",
                                "-Hmin",
                                "1",
                                "-Hmax",
                                "1",
                                "-Hstep",
                                "1",
                                "-Tmin",
                                "10",
                                "-Tmax",
                                "10",
                                "-Tstep",
                                "1",
                                "-p",
                                "0.5",
                                "-seed",
                                "3",
                                "-horizon",
                                "500",
                                "-taskStats",
                                ""};
  // The results file as the task statistics: refused by the checks.
  a.back() = rowsPath.string();
  ProcessRun result = run(a);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "Task statistics need a file of their own (not -o, -i or -trace)\n");
  // Another run holds the task statistics file: refused, and the results
  // file is left as it was.
  for (const fs::path& path : {rowsPath, tasksPath}) {
    // The known content reveals whether a refused run truncated or rewrote either file.
    std::ofstream(path) << "old\n";
  }
  // flock locks belong to the open file description, so this one conflicts with the program's own
  // open of the same path even though the program is a child of the test. run() waits for the
  // child, so the lock is held for the child's whole life.
  const int held = ::open(tasksPath.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  a.back() = tasksPath.string();
  result = run(a);
  ::close(held);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: " + tasksPath.string() +
                            " is being written by another run (its lock is held)\n");
  EXPECT_EQ(readFile(rowsPath), "old\n");
  EXPECT_EQ(readFile(tasksPath), "old\n");
  // A hard link to the results file is the results file.
  fs::remove(tasksPath);
  // The two paths differ as text but name one inode, so comparing names cannot detect the clash.
  // The link needs a free name, hence the removal first.
  fs::create_hard_link(rowsPath, tasksPath);
  result = run(a);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(rowsPath), "old\n");
  // -t has no runs to tell of.
  const ProcessRun generate = run(generateArgs(dir_ / "set.csv", {"-taskStats", "x.csv"}));
  EXPECT_EQ(generate.status, 2);
  EXPECT_EQ(generate.out, "-taskStats applies to -s and -a only\n");
}

// A batch's task statistics, whole and as shards merged like its results,
// are the same file.
TEST_F(ModelOptionsEndToEndTest, TaskStatsOfShardsMergeIntoThoseOfTheWholeBatch) {
  const fs::path whole = dir_ / "whole-tasks.csv";
  ProcessRun result = run(batchArgs(dir_ / "whole.csv", {"-taskStats", whole.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Asking for task statistics must not disturb the results, which still equal the file recorded
  // without them.
  EXPECT_EQ(readFile(dir_ / "whole.csv"), readFile(recorded("batch_seed5.csv")));
  std::vector<std::string> shards;
  // Shards are numbered from 0, so "0/2" and "1/2" together cover the batch.
  for (const char* k : {"0", "1"}) {
    const fs::path rows = dir_ / (std::string("rows-") + k + ".csv");
    const fs::path tasks = dir_ / (std::string("tasks-") + k + ".csv");
    result = run(batchArgs(rows, {"-taskStats", tasks.string(), "-shard", std::string(k) + "/2"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(tasks.string() + ".shard"));
    shards.push_back(tasks.string());
  }
  const fs::path merged = dir_ / "merged-tasks.csv";
  std::vector<std::string> merge = {"-merge", "-o", merged.string(), "-shardFiles"};
  // The shards are passed in reverse, so the merge has to restore the batch's order itself;
  // joining the files as given would not match.
  merge.insert(merge.end(), shards.rbegin(), shards.rend());
  result = run(merge);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(merged), readFile(whole));
  // Two files without data rows would also compare equal, so the whole batch must have produced a
  // substantial number.
  EXPECT_GT(splitLines(readFile(whole)).size(), 100u);
}

}  // namespace

namespace {

// A batch of several groups with its task statistics: (u, Tmin, Tmax, M,
// TS, H, Theta, SMLP, task) identifies every row, each row's cost, period
// and deadline are those of the task in its set's file, and under
// -taskCount perSet the sets of one group differ in size, each set's file
// regenerated by -t -place with the same options.
TEST_F(ModelOptionsEndToEndTest, TaskStatsOfABatchAreKeyedByPlaceAndCarryTheirTasks) {
  const fs::path rows = dir_ / "rows.csv";
  const fs::path tasks = dir_ / "tasks.csv";
  const fs::path folder = dir_ / "sets";
  std::vector<std::string> a =
      batchArgs(rows, {"-taskStats", tasks.string(), "-taskCount", "perSet", "-requestDraw",
                       "common", "-taskSetDir", folder.string(), "-n", "12", "-taskSets", "10"});
  const ProcessRun batch = run(a);
  ASSERT_EQ(batch.status, 0) << batch.err;
  const auto stats = csvRows(readFile(tasks));
  ASSERT_GT(stats.size(), 100u);
  ASSERT_EQ(stats[0].size(), 20u);
  EXPECT_EQ(stats[0][0], "u");
  std::set<std::vector<std::string>> keys;
  std::map<std::string, std::set<std::string>> sizesOfGroup;
  for (std::size_t r = 1; r < stats.size(); ++r) {
    const std::vector<std::string>& t = stats[r];
    EXPECT_TRUE(keys.insert({t.begin(), t.begin() + 9}).second) << r;
    char name[128];
    std::snprintf(name, sizeof name, "u%g-M%s-pair0-set%s.csv", std::stod(t[0]), t[3].c_str(),
                  t[4].c_str());
    const auto set = csvRows(readFile(folder / name));
    const std::size_t task = std::stoul(t[8]);
    ASSERT_LT(task, set.size()) << name;
    EXPECT_EQ(t[14], set[task][0]) << name;
    EXPECT_EQ(t[15], set[task][1]) << name;
    EXPECT_EQ(t[16], set[task][2]) << name;
    sizesOfGroup[t[0] + "/" + std::to_string(std::stoi(t[4]) / 5)].insert(
        std::to_string(set.size() - 1));
  }
  bool varies = false;
  for (const auto& [group, sizes] : sizesOfGroup) varies = varies || sizes.size() > 1;
  EXPECT_TRUE(varies) << "every set of each group has one task count";
  std::vector<std::string> place =
      batchArgs(dir_ / "placed.csv",
                {"-taskCount", "perSet", "-n", "12", "-taskSets", "10", "-place", "0.5,2,0,7"});
  place[0] = "-t";
  const ProcessRun placed = run(place);
  ASSERT_EQ(placed.status, 0) << placed.err;
  EXPECT_EQ(readFile(dir_ / "placed.csv"), readFile(folder / "u0.5-M2-pair0-set7.csv"));
}

}  // namespace

}  // namespace smsweep

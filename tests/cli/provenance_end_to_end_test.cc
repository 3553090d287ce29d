// Every results file, shard, merged file and trace gets a record "FILE.meta"
// of how it was made; the files themselves keep their format.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_version.h"
#include "output/provenance.h"
#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

class ProvenanceEndToEndTest : public ProgramTest {
 protected:
  // The suffix is added to the whole name, so rows.csv is looked up as rows.csv.meta and
  // trace.json as trace.json.meta. Replacing the extension instead would look for rows.meta.
  Provenance record(const fs::path& file) {
    return parseProvenance(readFile(fs::path(file.string() + ".meta")));
  }

  // The fields every record of a run has, with the command it ran.
  void expectRunFields(const Provenance& p, const std::vector<std::string>& args,
                       const std::string& mode) {
    // The expected command is the binary followed by `args` in order, so a caller must pass the
    // very vector it gave to run(). An option left out or moved changes the line and fails the
    // comparison.
    std::vector<std::string> command = {SMSWEEP_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    EXPECT_EQ(fieldValue(p, "version"), programVersion());
    EXPECT_EQ(fieldValue(p, "command"), shellCommandLine(command));
    EXPECT_EQ(fieldValue(p, "mode"), mode);
    EXPECT_EQ(fieldValue(p, "host"), hostName());
    // regex_match has to cover the whole string, so a fraction of a second, a zone offset or text
    // after the Z fails.
    const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    EXPECT_TRUE(std::regex_match(fieldValue(p, "start"), utc)) << fieldValue(p, "start");
    EXPECT_TRUE(std::regex_match(fieldValue(p, "end"), utc)) << fieldValue(p, "end");
    // Both times have the same fixed width with the largest unit first, so comparing them as
    // strings compares them in time: T09:59:59Z sorts before T10:00:00Z. Equal is allowed, since a
    // short run can start and end within one second.
    EXPECT_LE(fieldValue(p, "start"), fieldValue(p, "end"));
    EXPECT_EQ(fieldValue(p, "status"), "complete");
  }

  // Rows of a -jobs 1 file and the sum of their jobs column.
  static std::pair<std::uint64_t, std::uint64_t> rowsAndJobs(const fs::path& file) {
    const std::vector<std::string> lines = splitLines(readFile(file));
    std::uint64_t jobs = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) jobs += std::stoull(splitFields(lines[i])[11]);
    return {lines.size() - 1, jobs};
  }

  // Holds rows and runs to the same number, so it fits results files, where a run is one row, and
  // not task statistics, which have several rows for a run. Without the check for more than zero,
  // a file with only a header and a record of zeros would pass.
  void expectCounts(const Provenance& p, const fs::path& file) {
    const auto [rows, jobs] = rowsAndJobs(file);
    EXPECT_GT(rows, 0u);
    EXPECT_EQ(fieldValue(p, "rows"), std::to_string(rows));
    EXPECT_EQ(fieldValue(p, "runs"), std::to_string(rows));
    EXPECT_EQ(fieldValue(p, "jobs"), std::to_string(jobs));
  }
};

TEST_F(ProvenanceEndToEndTest, ASweepRecordsHowItsRowsAndTraceWereMade) {
  const fs::path rows = dir_ / "rows.csv";
  const fs::path trace = dir_ / "trace.json";
  const std::string example = std::string(SMSWEEP_EXAMPLES) + "/taskset.csv";
  const std::vector<std::string> args = {
      "-s", "-i",       example, "-o",       rows.string(), "-m",     "4",           "-Hmin",
      "4",  "-Hmax",    "4",     "-Hstep",   "1",           "-Tmin",  "25",          "-Tmax",
      "25", "-Tstep",   "1",     "-p",       "0.5",         "-seed",  "4",           "-jobs",
      "1",  "-threads", "2",     "-horizon", "150",         "-trace", trace.string()};
  const ProcessRun result = run(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const Provenance p = record(rows);
  expectRunFields(p, args, "-s");
  expectCounts(p, rows);
  EXPECT_EQ(fieldValue(p, "seed"), "4");
  EXPECT_EQ(fieldValue(p, "engine"), "exact");
  EXPECT_EQ(fieldValue(p, "horizon"), "150");
  EXPECT_EQ(fieldValue(p, "threads"), "2");
  EXPECT_EQ(fieldValue(p, "input"), example);
  EXPECT_EQ(fieldValue(p, "skipped"), "0");
  // One run made both files, so the trace's record must equal the results' byte for byte, command
  // and times included. The field checks above therefore hold for the trace's record too.
  EXPECT_EQ(readFile(fs::path(trace.string() + ".meta")),
            readFile(fs::path(rows.string() + ".meta")));
  // rfind with position 0 can only match at the start, so this tests a prefix: the file still
  // opens with its column names, with no provenance line put before them.
  EXPECT_EQ(splitLines(readFile(rows)).front().rfind("TS,n,u,", 0), 0u);
}

TEST_F(ProvenanceEndToEndTest, ABatchItsShardsAndTheirMergeRecordTheirCounts) {
  const std::vector<std::string> batch = {
      "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax", "2",
      "-Mstep", "1", "-tminset", "10", "-tmaxset", "100", "-n", "6", "-taskSets", "10", "-Hmin",
      "1", "-Hmax", "2", "-Hstep", "1", "-Tmin", "1", "-Tmax", "10", "-Tstep", "1", "-p", "0.5",
      "-seed", "5", "-engine", "streaming", "-jobs", "1",
      // Periods in tens keep whole hyperperiods short (at most 25,200 ms).
      "-periodGranularity", "10"};
  // Takes the head by value, so it can append the shared batch options and return the result. The
  // whole batch and its shards thus differ only in -o and -shard, which the byte comparison after
  // the merge depends on.
  const auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), batch.begin(), batch.end());
    return head;
  };
  const fs::path whole = dir_ / "batch.csv";
  const std::vector<std::string> wholeArgs = with({"-a", "-o", whole.string()});
  ASSERT_EQ(run(wholeArgs).status, 0);
  const Provenance p = record(whole);
  expectRunFields(p, wholeArgs, "-a");
  expectCounts(p, whole);
  EXPECT_EQ(fieldValue(p, "seed"), "5");
  EXPECT_EQ(fieldValue(p, "engine"), "streaming");
  EXPECT_EQ(fieldValue(p, "horizon"), "hyperperiod");
  // Two utilizations (0.3 and 0.7), one M and 10 task sets for each pair make 20 task sets. In 4
  // groups that is five to a group, and the unsharded run, recorded as shard 0 of 1, covers groups
  // 0 to 3.
  EXPECT_EQ(fieldValue(p, "taskSets"), "20");
  EXPECT_EQ(fieldValue(p, "shard"), "0/1");
  EXPECT_EQ(fieldValue(p, "groups"), "0-3 of 4");

  std::vector<std::string> shards;
  for (const char* k : {"0", "1"}) {
    const fs::path shard = dir_ / (std::string("shard-") + k + ".csv");
    const std::vector<std::string> args =
        with({"-a", "-o", shard.string(), "-shard", std::string(k) + "/2"});
    ASSERT_EQ(run(args).status, 0);
    const Provenance s = record(shard);
    expectRunFields(s, args, "-a");
    expectCounts(s, shard);
    EXPECT_EQ(fieldValue(s, "shard"), std::string(k) + "/2");
    EXPECT_EQ(fieldValue(s, "taskSets"), "10");
    shards.push_back(shard.string());
  }
  const fs::path merged = dir_ / "merged.csv";
  // The shards are named in reverse, 1 before 0, so the merged file can equal the whole batch only
  // if the merge puts the rows in order itself.
  const std::vector<std::string> mergeArgs = {"-merge",      "-o",      merged.string(),
                                              "-shardFiles", shards[1], shards[0]};
  ASSERT_EQ(run(mergeArgs).status, 0);
  EXPECT_EQ(readFile(merged), readFile(whole));
  const Provenance m = record(merged);
  expectRunFields(m, mergeArgs, "-merge");
  expectCounts(m, merged);
  EXPECT_EQ(fieldValue(m, "seed"), "5");
  EXPECT_EQ(fieldValue(m, "engine"), "streaming");
  EXPECT_EQ(fieldValue(m, "shards"), "2");
  EXPECT_EQ(fieldValue(m, "shardRecords"), "2");
  // How many task sets are skipped depends on the generated sets, so the whole batch's record
  // gives the expected value in place of a fixed number.
  EXPECT_EQ(fieldValue(m, "skipped"), fieldValue(p, "skipped"));
}

// The task statistics of shards merge like their results, and the merged
// record says what the whole batch's would: the statistics' rows, the runs
// and jobs of the results, the seed. The rows are the merge's own count, so
// a shard without its .meta (from an older build) still adds its rows.
TEST_F(ProvenanceEndToEndTest, AMergeOfTaskStatisticsShardsRecordsTheirRowsAndSeed) {
  const std::vector<std::string> batch = {
      "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax",     "2",
      "-Mstep",   "1",   "-tminset", "10",  "-tmaxset",  "100", "-n",    "6", "-taskSets", "5",
      "-Hmin",    "1",   "-Hmax",    "2",   "-Hstep",    "1",   "-Tmin", "5", "-Tmax",     "10",
      "-Tstep",   "5",   "-p",       "0.5", "-seed",     "8",   "-jobs", "1", "-horizon",  "2000"};
  std::vector<std::string> results;
  std::vector<std::string> stats;
  for (const char* k : {"0", "1"}) {
    results.push_back((dir_ / (std::string("shard-") + k + ".csv")).string());
    stats.push_back((dir_ / (std::string("stats-") + k + ".csv")).string());
    std::vector<std::string> args = {"-a",         "-o",     results.back(),       "-taskStats",
                                     stats.back(), "-shard", std::string(k) + "/2"};
    args.insert(args.end(), batch.begin(), batch.end());
    ASSERT_EQ(run(args).status, 0);
    const Provenance s = record(stats.back());
    EXPECT_EQ(fieldValue(s, "rows"), std::to_string(splitLines(readFile(stats.back())).size() - 1));
    // A statistics file has more rows than runs, so its record takes the runs from the results:
    // they must match the rows of the results file written by the same shard.
    EXPECT_EQ(fieldValue(s, "runs"), fieldValue(record(results.back()), "rows"));
    EXPECT_EQ(fieldValue(s, "seed"), "8");
  }
  const fs::path mergedResults = dir_ / "merged.csv";
  ASSERT_EQ(
      run({"-merge", "-o", mergedResults.string(), "-shardFiles", results[0], results[1]}).status,
      0);
  // The order matters: the second pass deletes shard 1's record and nothing restores it, so the
  // pass that needs both records has to come first. Both passes write the same merged file, the
  // second over the first.
  for (const bool withoutOne : {false, true}) {
    SCOPED_TRACE(withoutOne ? "shard 1 without its .meta" : "every shard with its .meta");
    if (withoutOne) fs::remove(stats[1] + ".meta");
    const fs::path merged = dir_ / "merged-stats.csv";
    ASSERT_EQ(run({"-merge", "-o", merged.string(), "-shardFiles", stats[1], stats[0]}).status, 0);
    const Provenance m = record(merged);
    const std::size_t rows = splitLines(readFile(merged)).size() - 1;
    // More than two statistics rows for each result row shows that the rows field checked next
    // cannot be the results' count by mistake.
    EXPECT_GT(rows, 2 * (splitLines(readFile(mergedResults)).size() - 1));
    EXPECT_EQ(fieldValue(m, "rows"), std::to_string(rows));
    EXPECT_EQ(fieldValue(m, "seed"), "8");
    EXPECT_EQ(fieldValue(m, "shardRecords"), withoutOne ? "1" : "2");
    // Runs and jobs are compared only while both shard records exist. With one removed, the test
    // asks only for the merge's own row count, the seed and a shardRecords of 1.
    if (!withoutOne) {
      const Provenance r = record(mergedResults);
      EXPECT_EQ(fieldValue(m, "runs"), fieldValue(r, "rows"));
      EXPECT_EQ(fieldValue(m, "jobs"), fieldValue(r, "jobs"));
    }
  }
}

// No file of a run is the record another of its files gets beside it
// (NAME.meta, a shard's NAME.shard), made yet or not: writing the one
// destroyed the other (rows under the trace's record name became the
// record, with "Wrote 2 rows" and status 0). Refused before anything is
// written.
TEST_F(ProvenanceEndToEndTest, NoFileOfARunIsTheRecordOfAnother) {
  const std::string example = std::string(SMSWEEP_EXAMPLES) + "/taskset.csv";
  const std::string sweep =
      "-s -i " + example +
      " -m 4 -Hmin 4 -Hmax 4 -Hstep 1 -Tmin 25 -Tmax 25 -Tstep 1 -p 0.5 -seed 4 -horizon 150";
  const std::string batch =
      "-a -utilMin 0.5 -utilMax 0.5 -utilStep 0.1 -Mmin 2 -Mmax 2 -Mstep 1 -tminset 5 -tmaxset 50 "
      "-n 6 -taskSets 2 -Hmin 1 -Hmax 1 -Hstep 1 -Tmin 5 -Tmax 5 -Tstep 1 -p 0.5 -horizon 200 "
      "-seed 9";
  const std::string d = dir_.string() + "/";
  // Each refused `file` (a `what`) is the record of `owner` (an `ownerWhat`).
  struct Case {
    const char* name;
    std::string args;
    const char* what;
    const char* file;
    const char* ownerWhat;
    const char* owner;
  };
  // The refused file is in turn the results, the trace and the task statistics. The first four
  // cases collide with a NAME.meta; the last two add -shard 0/2, which brings NAME.shard into play
  // as well.
  const Case cases[] = {
      {"-o is the trace's record", sweep + " -o " + d + "t.json.meta -trace " + d + "t.json",
       "results file", "t.json.meta", "trace file", "t.json"},
      {"-trace is the results' record", sweep + " -o " + d + "r.csv -trace " + d + "r.csv.meta",
       "trace file", "r.csv.meta", "results file", "r.csv"},
      {"-taskStats is the trace's record",
       sweep + " -o " + d + "r.csv -trace " + d + "t.json -taskStats " + d + "t.json.meta",
       "task statistics file", "t.json.meta", "trace file", "t.json"},
      {"-a: -taskStats is the results' record",
       batch + " -o " + d + "b.csv -taskStats " + d + "b.csv.meta", "task statistics file",
       "b.csv.meta", "results file", "b.csv"},
      {"a shard's -taskStats is its shard record",
       batch + " -shard 0/2 -o " + d + "b.csv -taskStats " + d + "b.csv.shard",
       "task statistics file", "b.csv.shard", "results file", "b.csv"},
      {"a shard's -o is its task statistics' shard record",
       batch + " -shard 0/2 -o " + d + "s.csv.shard -taskStats " + d + "s.csv", "results file",
       "s.csv.shard", "task statistics file", "s.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    std::istringstream words(c.args);
    // Splits at white space with no quoting, so each option and path in `args` must be a single
    // word, the test directory and the examples path included.
    for (std::string word; words >> word;) args.push_back(word);
    const ProcessRun result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: the " + std::string(c.what) + " " + d + c.file +
                              " is the record " + d + c.file + " of the " + c.ownerWhat + " " + d +
                              c.owner + "\n");
    // Collects the names instead of counting them, so a failure prints what was left. All cases
    // share the directory, so a file left by one also fails the cases after it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace

}  // namespace smsweep

// Runs a batch through the built program whole and as shards, and merges the
// shards with the program's merge mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shards/shard_record.h"
#include "support/file_text.h"
#include "support/program_run.h"

namespace smsweep {

namespace {

class ShardEndToEndTest : public ProgramTest {
 protected:
  // A batch of six groups: three utilisations, two core counts.
  std::vector<std::string> batchArgs(const fs::path& output) {
    return {"-a",        "-o",        output.string(),
            "-utilMin",  "0.3",       "-utilMax",
            "0.7",       "-utilStep", "0.2",
            "-Mmin",     "2",         "-Mmax",
            "3",         "-Mstep",    "1",
            "-tminset",  "10",        "-tmaxset",
            "100",       "-n",        "9",
            "-taskSets", "5",         "-Hmin",
            "1",         "-Hmax",     "2",
            "-Hstep",    "1",         "-Tmin",
            "5",         "-Tmax",     "10",
            "-Tstep",    "5",         "-p",
            "0.5",       "-horizon",  "2000",
            "-seed",     "21",        "-threads",
            "2"};
  }

  ProcessRun runShard(const fs::path& output, const std::string& shard) {
    std::vector<std::string> args = batchArgs(output);
    args.insert(args.end(), {"-shard", shard});
    return run(args);
  }
};

TEST_F(ShardEndToEndTest, ShardsPrintTheirPartAndMergeIntoTheWholeFile) {
  const ProcessRun whole = run(batchArgs(dir_ / "whole.csv"));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string seedLine = "Seed: 21\n";
  const std::string done = "Done with simulations.\n";
  ASSERT_TRUE(whole.out.starts_with(seedLine) && whole.out.ends_with(done)) << whole.out;

  std::string startLines;
  std::vector<std::string> files;
  for (const char* shard : {"2/4", "0/4", "3/4", "1/4"}) {
    const std::string name = std::string("shard-") + shard[0] + ".csv";
    const ProcessRun part = runShard(dir_ / name, shard);
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.err, "");
    ASSERT_TRUE(part.out.starts_with(seedLine) && part.out.ends_with(done)) << part.out;
    EXPECT_TRUE(fs::exists(dir_ / (name + ".shard")));
    files.push_back((dir_ / name).string());
  }
  // Six groups in four shards, cut by their work: each shard prints the
  // "Start:" lines of the groups its record names, and the shards in order
  // name every group once.
  int next = 0;  // the first group not yet in a shard
  for (const char shard : {'0', '1', '2', '3'}) {
    SCOPED_TRACE(shard);
    const std::string name = std::string("shard-") + shard + ".csv";
    const ProcessRun part = runShard(dir_ / ("again-" + name), std::string(1, shard) + "/4");
    const std::string starts =
        part.out.substr(seedLine.size(), part.out.size() - seedLine.size() - done.size());
    const std::string record = readFile(dir_ / (name + ".shard"));
    const std::size_t at = record.find("\ngroups=");
    ASSERT_NE(at, std::string::npos) << record;
    int first = next;
    int last = next - 1;
    if (record.compare(at, 19, "\ngroups=none of 6\n") != 0) {
      ASSERT_EQ(std::sscanf(record.c_str() + at, "\ngroups=%d-%d of 6\n", &first, &last), 2);
    }
    EXPECT_EQ(first, next);
    EXPECT_EQ(static_cast<int>(std::count(starts.begin(), starts.end(), '\n')), last - first + 1);
    next = last + 1;
    startLines += starts;
  }
  EXPECT_EQ(next, 6);
  EXPECT_EQ(seedLine + startLines + done, whole.out);

  std::vector<std::string> merge = {"-merge", "-o", (dir_ / "merged.csv").string(), "-shardFiles"};
  merge.insert(merge.end(), files.begin(), files.end());
  const ProcessRun merged = run(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(readFile(dir_ / "merged.csv"), readFile(dir_ / "whole.csv"));

  // Without one shard nothing is written.
  fs::remove(dir_ / "merged.csv");
  merge.pop_back();
  const ProcessRun refused = run(merge);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: shard 1 of 4 is missing: the batch is not complete\n");
  EXPECT_FALSE(fs::exists(dir_ / "merged.csv"));
}

// A shard replaces what its output held only when it has finished; a shard
// that fails part way (here its file may not grow past 4000 bytes, as on a
// full disk) leaves no file under that name, nor its temporary file.
// A shard or its merge never puts a file in place of a device or a pipe at
// its path (/dev/full once became a regular file so): each is refused, and
// the pipe stays. Pipes here stand for devices; traces are tested alike in
// trace_end_to_end_test.cc.
TEST_F(ShardEndToEndTest, DevicesAndPipesAtAPathStayAsTheyAre) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const fs::path shard = dir_ / "shard-0.csv";
  const fs::path other = dir_ / "shard-1.csv";
  ASSERT_EQ(runShard(shard, "0/2").status, 0);
  ASSERT_EQ(runShard(other, "1/2").status, 0);
  std::vector<std::string> shardToPipe = batchArgs(pipe);
  shardToPipe.insert(shardToPipe.end(), {"-shard", "1/2"});
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"shard", shardToPipe},
      {"merge", {"-merge", "-o", pipe.string(), "-shardFiles", shard.string(), other.string()}},
  };
  for (const auto& c : cases) {
    const ProcessRun result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(pipe.string()), std::string::npos) << c.name << ": " << result.err;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe))) << c.name;
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find("pipe."), std::string::npos) << entry.path();
  }
}

TEST_F(ShardEndToEndTest, AShardThatFailsLeavesNothingUnderItsName) {
  const fs::path output = dir_ / "shard.csv";
  writeFile(output, "stale\n");
  writeFile(output.string() + ".shard", "stale\n");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4000;
  // Ignored, so that the write fails with EFBIG instead of ending the program.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ProcessRun failed = runShard(output, "0/2");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_TRUE(failed.err.starts_with("Error: ")) << failed.err;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find("shard.csv"), std::string::npos)
        << entry.path();
  }
}

// Names in the folder that a run left under a temporary name.
std::vector<std::string> stagedLeftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A finished shard is never destroyed by a run that would only repeat or
// replace it: a rerun of the same shard, another shard given the same -o;
// -force 1 runs it again, and a shard whose file no longer matches its
// record reruns. What earlier runs left staged is removed, unless a live run
// holds it.
TEST_F(ShardEndToEndTest, FinishedShardsAreKeptAndStaleTemporaryFilesRemoved) {
  const fs::path output = dir_ / "shard.csv";
  const fs::path record = dir_ / "shard.csv.shard";
  ASSERT_EQ(runShard(output, "0/2").status, 0);
  const std::string rows = readFile(output);
  const std::string recorded = readFile(record);
  struct Case {
    const char* name;
    std::string shard;
    std::vector<std::string> more;
    std::string changeFirst;  // appended to the results file before the run
    int status;
    std::string err;  // exact standard error
  };
  const Case cases[] = {
      {"rerun of the finished shard",
       "0/2",
       {},
       "",
       1,
       "Error: " + output.string() +
           " holds shard 0/2 of this batch, finished; it is left as it is (give -force 1 to run "
           "the shard again)\n"},
      {"another shard given the same -o",
       "1/2",
       {},
       "",
       1,
       "Error: " + output.string() +
           " holds shard 0/2 of this batch, finished; it is left as it is (every shard of a "
           "batch needs a -o file of its own)\n"},
      {"another shard given the same -o, forced",
       "1/2",
       {"-force", "1"},
       "",
       1,
       "Error: " + output.string() +
           " holds shard 0/2 of this batch, finished; it is left as it is (every shard of a "
           "batch needs a -o file of its own)\n"},
      {"forced rerun", "0/2", {"-force", "1"}, "", 0, ""},
      {"file changed since it finished", "0/2", {}, "1,2,3\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.changeFirst.empty()) writeFile(output, rows + c.changeFirst);
    std::vector<std::string> args = batchArgs(output);
    args.insert(args.end(), {"-shard", c.shard});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ProcessRun result = run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile(output), rows);
    EXPECT_EQ(readFile(record), recorded);
  }

  // Left by runs killed outright: a results file and a record, both staged.
  writeFile(dir_ / "shard.csv.tmp.AbC123", "TS,n\n1,");
  writeFile(dir_ / "shard.csv.shard.tmp.XyZ789", "shard=0/2\n");
  writeFile(dir_ / "other.csv.tmp.AbC123", "not this shard's\n");
  fs::remove(output);
  ASSERT_EQ(runShard(output, "0/2").status, 0);
  EXPECT_EQ(stagedLeftovers(dir_), std::vector<std::string>{"other.csv.tmp.AbC123"});
  EXPECT_EQ(readFile(output), rows);

  // One that a live run writes (its lock is held) is left, and the run refused.
  fs::remove(output);
  const fs::path live = dir_ / "shard.csv.tmp.Live00";
  writeFile(live, "TS,n\n");
  const int lock = open(live.c_str(), O_RDONLY);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const ProcessRun busy = runShard(output, "0/2");
  close(lock);
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "Error: " + output.string() +
                          " is being written by another run (its lock on " + live.string() +
                          " is held)\n");
  EXPECT_TRUE(fs::exists(live));
}

// A merge never writes over a shard file or a shard record, whatever the
// spelling, and a signal to a shard at any moment leaves nothing staged.
TEST_F(ShardEndToEndTest, MergeOutputIsNoShardFileAndSignalsLeaveNothingStaged) {
  std::vector<std::string> files;
  for (const char* shard : {"0/2", "1/2"}) {
    files.push_back((dir_ / (std::string("s-") + shard[0] + ".csv")).string());
    ASSERT_EQ(runShard(files.back(), shard).status, 0);
  }
  const std::string first = readFile(files[0]);
  const std::string firstRecord = readFile(files[0] + ".shard");
  const std::string firstMeta = readFile(files[0] + ".meta");
  fs::create_directory(dir_ / "sub");
  const std::pair<std::string, std::string> outputs[] = {
      {files[0] + ".shard", "is the shard record " + files[0] + ".shard"},
      // The record of how the shard was made, which the merge sums.
      {files[0] + ".meta", "is the record " + files[0] + ".meta of the shard file " + files[0]},
      {(dir_ / "sub" / ".." / "s-0.csv").string(), "is the shard file " + files[0]},
      {(dir_ / "sub" / ".." / "s-1.csv.shard").string(),
       "is the shard record " + files[1] + ".shard"},
  };
  for (const auto& [output, part] : outputs) {
    SCOPED_TRACE(output);
    std::vector<std::string> merge = {"-merge", "-o", output, "-shardFiles", files[0], files[1]};
    const ProcessRun refused = run(merge);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: the output " + output + " " + part + "\n");
    EXPECT_EQ(readFile(files[0]), first);
    EXPECT_EQ(readFile(files[0] + ".shard"), firstRecord);
    EXPECT_EQ(readFile(files[0] + ".meta"), firstMeta);
  }

  const fs::path output = dir_ / "signalled.csv";
  for (const int delay : {0, 1, 3, 10, 30}) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(testing::Message() << delay << " ms" << (twice ? ", twice" : ""));
      std::vector<std::string> args = batchArgs(output);
      args.insert(args.end(), {"-shard", "0/2", "-force", "1"});
      const pid_t pid = start(args);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      kill(pid, SIGTERM);
      if (twice) kill(pid, SIGINT);
      finish(pid);
      EXPECT_EQ(stagedLeftovers(dir_), std::vector<std::string>{});
    }
  }
}

// Shards given one -taskStats file: the second is refused, with or without
// -force, and the first one's statistics and records stay.
TEST_F(ShardEndToEndTest, ShardsGivenOneTaskStatsFileAreRefused) {
  const fs::path stats = dir_ / "stats.csv";
  std::vector<std::string> first = batchArgs(dir_ / "a.csv");
  first.insert(first.end(), {"-shard", "0/2", "-taskStats", stats.string()});
  ASSERT_EQ(run(first).status, 0);
  const std::string rows = readFile(stats);
  const std::string record = readFile(stats.string() + ".shard");
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    std::vector<std::string> second = batchArgs(dir_ / "b.csv");
    second.insert(second.end(), {"-shard", "1/2", "-taskStats", stats.string()});
    if (force) second.insert(second.end(), {"-force", "1"});
    const ProcessRun refused = run(second);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: " + stats.string() +
                               " holds shard 0/2 of this batch, finished; it is left as it is "
                               "(every shard of a batch needs a -taskStats file of its own)\n");
    EXPECT_EQ(readFile(stats), rows);
    EXPECT_EQ(readFile(stats.string() + ".shard"), record);
    EXPECT_FALSE(fs::exists(dir_ / "b.csv"));
  }
}

// --digest prints the lines of a shard's record that describe its file,
// which a script compares to tell a finished shard from an edited one.
TEST_F(ShardEndToEndTest, DigestPrintsTheSizeAndContentLinesOfTheRecord) {
  const fs::path output = dir_ / "shard.csv";
  ASSERT_EQ(runShard(output, "1/2").status, 0);
  const std::vector<std::string> record = splitLines(readFile(output.string() + ".shard"));
  ProcessRun digest = run({"--digest", output.string()});
  EXPECT_EQ(digest.status, 0) << digest.err;
  EXPECT_EQ(digest.out, record[2] + "\n" + record[3] + "\n");
  std::string edited = readFile(output);
  edited[edited.size() - 2] = edited[edited.size() - 2] == '0' ? '1' : '0';
  writeFile(output, edited);
  digest = run({"--digest", output.string()});
  EXPECT_TRUE(digest.out.starts_with(record[2] + "\ncontent=")) << digest.out;
  EXPECT_NE(digest.out, record[2] + "\n" + record[3] + "\n");

  const ProcessRun absent = run({"--digest", (dir_ / "absent.csv").string()});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "Error: cannot read " + (dir_ / "absent.csv").string() +
                            ": No such file or directory\n");
  const ProcessRun usage = run({"--digest"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "Usage: --digest FILE\n");
}

// Two shards of `bytes` each, with records that say so, named
// big-0.csv and big-1.csv: a merge of them takes long enough to be caught
// while it writes.
std::vector<std::string> bigShards(const fs::path& dir, std::size_t bytes) {
  std::vector<std::string> paths;
  const std::string line = "0,9,0.300000,10.000000,100.000000,2,1,5.000000,1,0.000000,0\n";
  for (std::uint32_t k = 0; k < 2; ++k) {
    std::string text = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n";
    while (text.size() < bytes) text += line;
    ShardRecord record;
    record.shard = BatchShard{k, 2};
    record.batch = 0x5eed;
    record.bytes = text.size();
    record.content = contentDigest(text);
    paths.push_back((dir / ("big-" + std::to_string(k) + ".csv")).string());
    writeFile(paths.back(), text);
    writeFile(shardRecordPath(paths.back()), formatShardRecord(record));
  }
  return paths;
}

// A merge stops at SIGINT, SIGTERM or SIGHUP as the other modes do: the
// first signal ends it with 128 + N, naming the signal, the output and its
// record as they were and nothing staged; a second ends it at once, also
// leaving nothing. Each signal reaches it while it writes: it is stopped
// (SIGSTOP) once its temporary file is there, which it renames only once
// complete, and the signals arrive when it goes on (two of one kind would
// arrive as one; of two kinds, either may be handled first).
TEST_F(ShardEndToEndTest, AMergeStoppedBySignalsLeavesItsOutputAsItWas) {
  const std::vector<std::string> shards = bigShards(dir_, std::size_t{48} << 20);
  const fs::path output = dir_ / "merged.csv";
  writeFile(output, "old rows\n");
  writeFile(output.string() + ".meta", "rows=1\n");
  const std::vector<std::string> merge = {"-merge",      "-o",      output.string(),
                                          "-shardFiles", shards[0], shards[1]};
  struct Case {
    const char* name;
    std::vector<int> signals;
    std::string err;  // exact
  };
  const std::string stopping =
      "Stopping after the runs in progress (press Ctrl-C again to stop at once)\n";
  const auto stopped = [&](const std::string& name) {
    return stopping + "Interrupted by " + name + ": the merge did not finish; " + output.string() +
           " is left as it was\n";
  };
  const Case cases[] = {
      {"SIGINT", {SIGINT}, stopped("SIGINT")},
      {"SIGTERM", {SIGTERM}, stopped("SIGTERM")},
      {"SIGHUP", {SIGHUP}, stopped("SIGHUP")},
      // The first asks to stop, the second ends it at once.
      {"SIGINT, then SIGTERM", {SIGINT, SIGTERM}, stopping},
      {"SIGHUP, then SIGINT", {SIGHUP, SIGINT}, stopping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = start(merge);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stagedLeftovers(dir_).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(stagedLeftovers(dir_).size(), 1u) << "the merge ended before the signal";
    for (const int signal : c.signals) kill(pid, signal);
    kill(pid, SIGCONT);
    const ProcessRun result = finish(pid);
    // The status of the signal handled last: the one that ended it.
    EXPECT_TRUE(result.status == 128 + c.signals.front() || result.status == 128 + c.signals.back())
        << result.status << ": " << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile(output), "old rows\n");
    EXPECT_EQ(readFile(output.string() + ".meta"), "rows=1\n");
    EXPECT_EQ(stagedLeftovers(dir_), std::vector<std::string>{});
  }
}

// What merges killed outright left staged for -o (the file and its record)
// is removed when the next merge starts; one that a live run holds (its lock
// is held) is left, and the merge refused, as it is when a live run holds -o.
TEST_F(ShardEndToEndTest, AMergeRemovesStaleTemporaryFilesOfItsOutput) {
  const std::vector<std::string> shards = bigShards(dir_, 4096);
  const fs::path output = dir_ / "merged.csv";
  const std::vector<std::string> merge = {"-merge",      "-o",      output.string(),
                                          "-shardFiles", shards[0], shards[1]};
  writeFile(dir_ / "merged.csv.tmp.AbC123", "TS,n\n1,");
  writeFile(dir_ / "merged.csv.meta.tmp.XyZ789", "rows=");
  writeFile(dir_ / "other.csv.tmp.AbC123", "not this output's\n");
  const ProcessRun merged = run(merge);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(stagedLeftovers(dir_), std::vector<std::string>{"other.csv.tmp.AbC123"});
  const std::string rows = readFile(output);

  for (const char* name : {"merged.csv.tmp.Live00", "merged.csv.meta.tmp.Live01"}) {
    SCOPED_TRACE(name);
    const fs::path live = dir_ / name;
    writeFile(live, "TS,n\n");
    const int lock = open(live.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const ProcessRun busy = run(merge);
    close(lock);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err, "Error: " + output.string() +
                            " is being written by another run (its lock on " + live.string() +
                            " is held)\n");
    EXPECT_TRUE(fs::exists(live));
    EXPECT_EQ(readFile(output), rows);
    fs::remove(live);
  }
  // Nor is -o replaced while a live run holds it.
  const int lock = open(output.c_str(), O_RDONLY);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const ProcessRun busy = run(merge);
  close(lock);
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err,
            "Error: " + output.string() + " is being written by another run (its lock is held)\n");
  EXPECT_EQ(readFile(output), rows);
  EXPECT_EQ(stagedLeftovers(dir_), std::vector<std::string>{"other.csv.tmp.AbC123"});
}

}  // namespace

}  // namespace smsweep

// Runs a batch through the built program whole and as shards, and merges the
// shards with the program's merge mode.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/program_run.h"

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
  // Six groups in four shards: 2, 2, 1, 1 groups.
  for (const auto& [shard, lines] : {std::pair{'0', 2}, {'1', 2}, {'2', 1}, {'3', 1}}) {
    const ProcessRun part = runShard(dir_ / "again.csv", std::string(1, shard) + "/4");
    const std::string starts =
        part.out.substr(seedLine.size(), part.out.size() - seedLine.size() - done.size());
    EXPECT_EQ(static_cast<int>(std::count(starts.begin(), starts.end(), '\n')), lines);
    startLines += starts;
  }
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

}  // namespace

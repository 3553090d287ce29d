#include "cli/mode_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "batch/work_estimate.h"
#include "cli/command_line.h"
#include "cli/option_settings.h"
#include "support/sanitized_build.h"

namespace smsweep {

namespace {

// The checked batch options of `args` (after the program's name).
ProgramOptions batchOptionsOf(std::vector<std::string> args) {
  args.insert(args.begin(), "smsweep");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const CommandLine commandLine = readCommandLine(static_cast<int>(args.size()), argv.data());
  EXPECT_FALSE(commandLine.unknownParameter || commandLine.invalidValue);
  EXPECT_EQ(checkOptions(commandLine.options, Mode::Batch), "");
  return commandLine.options;
}

BatchSettings settingsOf(std::vector<std::string> args) {
  return batchSettings(batchOptionsOf(std::move(args)));
}

// Without -seed the seed is drawn once: every later reader of the options
// sees it. -seed is kept as given.
TEST(BatchSettingsTest, SeedIsResolvedOnceForEveryReader) {
  const std::vector<std::string> batch{
      "-a",  "-o",       "batch.csv", "-utilMin", "0.5", "-utilMax",  "0.5", "-utilStep",
      "0.1", "-Mmin",    "2",         "-Mmax",    "2",   "-Mstep",    "1",   "-tminset",
      "10",  "-tmaxset", "100",       "-n",       "8",   "-taskSets", "5",   "-Hmin",
      "1",   "-Hmax",    "2",         "-Hstep",   "1",   "-Tmin",     "1",   "-Tmax",
      "2",   "-Tstep",   "1",         "-p",       "0.5"};
  ProgramOptions drawn = batchOptionsOf(batch);
  ASSERT_FALSE(drawn.seed.has_value());
  const std::uint32_t seed = resolveSeed(drawn);
  EXPECT_EQ(drawn.seed, seed);
  EXPECT_EQ(resolveSeed(drawn), seed);
  EXPECT_EQ(batchSettings(drawn).baseSeed, seed);
  EXPECT_EQ(batchSettings(drawn).baseSeed, seed);

  std::vector<std::string> seeded = batch;
  seeded.insert(seeded.end(), {"-seed", "7"});
  ProgramOptions given = batchOptionsOf(seeded);
  EXPECT_EQ(resolveSeed(given), 7u);
  EXPECT_EQ(batchSettings(given).baseSeed, 7u);
}

// The largest and the smallest shard's work, as shares of the mean.
std::pair<double, double> spread(const std::vector<double>& work, std::uint32_t count,
                                 GroupRange (*cut)(const std::vector<double>&, BatchShard)) {
  double total = 0.0;
  for (const double w : work) total += w;
  double largest = 0.0;
  double smallest = total;
  for (std::uint32_t k = 0; k < count; ++k) {
    const GroupRange range = cut(work, BatchShard{k, count});
    double shard = 0.0;
    for (std::uint64_t g = range.first; g < range.last; ++g) shard += work[g];
    largest = std::max(largest, shard);
    smallest = std::min(smallest, shard);
  }
  return {largest / (total / count), smallest / (total / count)};
}

// The Slurm example of docs/cluster.md, 64 shards of 11400 groups: every
// shard's estimated work within 10% of the mean, where the equal split by
// count (utilisation falls and M rises along the batch's order) is not.
TEST(BatchSettingsTest, ShardsOfTheClusterExampleCarryEqualWork) {
  if (kSanitizedBuild) GTEST_SKIP() << "the estimate of 57000 task sets takes minutes here";
  const BatchSettings settings = settingsOf(
      {"-a",     "-o",    "batch.csv", "-utilMin", "0.1",  "-utilMax", "1.0", "-utilStep",
       "0.05",   "-Mmin", "2",         "-Mmax",    "16",   "-Mstep",   "1",   "-tminset",
       "10",     "100",   "-tmaxset",  "100",      "1000", "-n",       "40",  "-taskSets",
       "100",    "-Hmin", "1",         "-Hmax",    "16",   "-Hstep",   "1",   "-Tmin",
       "1",      "-Tmax", "100",       "-Tstep",   "1",    "-p",       "0.5", "-horizon",
       "100000", "-seed", "7"});
  ASSERT_EQ(batchGroupCount(settings), 11400u);
  const std::vector<double> work = batchSweepJobs(settings);
  const auto [largest, smallest] = spread(work, 64, workShardRange);
  EXPECT_LE(largest, 1.1);
  EXPECT_GE(smallest, 0.9);
  const auto byCount = [](const std::vector<double>& w, BatchShard shard) {
    return shardGroupRange(w.size(), shard);
  };
  EXPECT_GT(spread(work, 64, byCount).first, 1.1);
}

}  // namespace

}  // namespace smsweep

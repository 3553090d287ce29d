#include "shards/shard_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_driver.h"
#include "shards/shard_record.h"
#include "support/batch_run.h"
#include "support/builders.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

// Two utilisations, two core counts, one group each: four groups.
BatchSettings fourGroups() {
  BatchSettings s = fourGroupBatchSettings();
  s.baseSeed = 11;
  s.horizon = 1000.0;
  return s;
}

class ShardMergeTest : public testing::Test {
 protected:
  // Runs `settings` into `path`; a shard as the batch mode runs it: staged,
  // then renamed with its record.
  void runInto(const BatchSettings& settings, const std::string& path, bool asShard = true,
               std::uint64_t memoryLimit = std::uint64_t{1} << 30) {
    StagedFile staged;
    if (asShard) {
      ASSERT_TRUE(stageFile(staged, path));
    }
    const BatchRun run =
        runBatchInto(settings, asShard ? staged.temporaryPath : path, 2, memoryLimit);
    if (asShard) finishShard(staged, settings, run.outcome);
  }

  // Runs every shard of `count` into "NAME-K.csv" and returns their paths.
  std::vector<std::string> runShards(BatchSettings settings, std::uint32_t count,
                                     const std::string& name = "shard") {
    std::vector<std::string> paths;
    for (std::uint32_t k = 0; k < count; ++k) {
      settings.shard = BatchShard{k, count};
      paths.push_back(dir_.file(name + "-" + std::to_string(k) + ".csv"));
      runInto(settings, paths.back());
    }
    return paths;
  }

  // The message mergeShards refuses with; fails when it writes anything.
  std::string refusal(const std::vector<std::string>& paths) {
    const std::string output = dir_.file("merged.csv");
    try {
      mergeShards(paths, output);
    } catch (const std::runtime_error& error) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_.file(""))) {
        EXPECT_EQ(entry.path().string().find("merged.csv"), std::string::npos)
            << "left behind: " << entry.path();
      }
      return error.what();
    }
    ADD_FAILURE() << "merged";
    return {};
  }

  TempDir dir_;
};

// Shards of the batch, merged in any order, give the file the whole batch
// writes on one machine, also when there are more shards than groups.
TEST_F(ShardMergeTest, MergedShardsEqualTheWholeBatch) {
  const BatchSettings settings = fourGroups();
  ASSERT_EQ(batchGroupCount(settings), 4u);
  const std::string whole = dir_.file("whole.csv");
  runInto(settings, whole, false);
  const std::string expected = readFile(whole);
  ASSERT_GT(splitLines(expected).size(), 40u);

  for (const std::uint32_t count : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(testing::Message() << count << " shards");
    std::vector<std::string> paths = runShards(settings, count, "of" + std::to_string(count));
    std::reverse(paths.begin(), paths.end());  // the records give the order
    const std::string merged = dir_.file("merged" + std::to_string(count) + ".csv");
    const MergeOutcome outcome = mergeShards(paths, merged);
    EXPECT_EQ(readFile(merged), expected);
    EXPECT_EQ(outcome.rows, splitLines(expected).size() - 1);
    EXPECT_FALSE(outcome.stopped);
  }
}

// A merge asked to stop leaves the output as it was and nothing staged,
// whether asked before it writes or while it does (here once it has staged
// its file).
TEST_F(ShardMergeTest, AMergeAskedToStopWritesNothing) {
  const std::vector<std::string> paths = runShards(fourGroups(), 2);
  const std::string output = dir_.file("merged.csv");
  writeFile(output, "old\n");
  for (const bool whileWriting : {false, true}) {
    SCOPED_TRACE(whileWriting ? "while writing" : "before");
    std::atomic<bool> stop{!whileWriting};
    MergeWatch watch;
    watch.stop = &stop;
    watch.stage = [&stop](StagedFile& staged, const std::string& path) {
      stop.store(true);
      return stageFile(staged, path);
    };
    const MergeOutcome outcome = mergeShards(paths, output, watch);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.rows, 0u);
    EXPECT_EQ(readFile(output), "old\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(""))) {
      EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }
}

TEST_F(ShardMergeTest, RefusesWhatIsNotOneWholeBatch) {
  const BatchSettings settings = fourGroups();
  const std::vector<std::string> shards = runShards(settings, 3);
  BatchSettings otherSeed = settings;
  otherSeed.baseSeed = 12;
  const std::vector<std::string> others = runShards(otherSeed, 3, "other");
  const std::vector<std::string> halves = runShards(settings, 2, "half");

  EXPECT_EQ(refusal({shards[0], shards[2]}), "shard 1 of 3 is missing: the batch is not complete");
  EXPECT_EQ(refusal({shards[1]}), "shards 0, 2 of 3 are missing: the batch is not complete");
  EXPECT_EQ(refusal({shards[0], shards[1], shards[1], shards[2]}),
            shards[1] + " and " + shards[1] + " are both shard 1/3");
  EXPECT_EQ(
      refusal({shards[0], others[1], shards[2]}),
      others[1] + " (shard 1/3) is a shard of another batch than " + shards[0] + " (shard 0/3)");
  EXPECT_EQ(
      refusal({shards[0], halves[1], shards[2]}),
      halves[1] + " (shard 1/2) is a shard of another batch than " + shards[0] + " (shard 0/3)");
  EXPECT_EQ(refusal({shards[0], dir_.file("absent.csv")}),
            "cannot read " + dir_.file("absent.csv") + ": No such file or directory");
  EXPECT_EQ(refusal({}), "no shard files to merge");
  // A record may claim a huge batch; the refusal names ten missing shards.
  const std::string huge = dir_.file("huge.csv");
  writeFile(huge, resultsHeader({}));
  ShardRecord claim;
  claim.shard = BatchShard{0, 4000000000u};
  claim.bytes = resultsHeader({}).size();
  claim.content = contentDigest(resultsHeader({}));
  writeFile(shardRecordPath(huge), formatShardRecord(claim));
  EXPECT_EQ(refusal({huge}),
            "shards 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... of 4000000000 are missing: the batch is "
            "not complete");
  const std::string before = readFile(shards[2]);
  EXPECT_THROW(mergeShards(shards, shards[2]), std::runtime_error);
  EXPECT_EQ(readFile(shards[2]), before);
}

TEST_F(ShardMergeTest, RefusesAShardThatIsNotWhatItsRecordSays) {
  const std::vector<std::string> shards = runShards(fourGroups(), 2);
  const std::string rows = readFile(shards[1]);

  // A results file whose shard did not finish has no record.
  std::filesystem::rename(shardRecordPath(shards[1]), dir_.file("kept.shard"));
  EXPECT_EQ(refusal(shards), shards[1] + " has no shard record " + shardRecordPath(shards[1]) +
                                 ": No such file or directory (it is not a finished shard of a "
                                 "batch)");
  std::filesystem::rename(dir_.file("kept.shard"), shardRecordPath(shards[1]));

  const std::string extraRow = "0,4,0.300000,10.000000,100.000000,2,1,5.000000,1,0.000000,0\n";
  writeFile(shards[1], rows + extraRow);
  EXPECT_EQ(refusal(shards), shards[1] + " has changed since its shard finished: " +
                                 std::to_string(rows.size() + extraRow.size()) +
                                 " bytes, its record says " + std::to_string(rows.size()));

  std::string edited = rows;
  edited[edited.size() - 2] = edited[edited.size() - 2] == '0' ? '1' : '0';  // a dlmiss digit
  writeFile(shards[1], edited);
  EXPECT_EQ(refusal(shards), shards[1] +
                                 " has changed since its shard finished: its content does "
                                 "not match its record");

  writeFile(shardRecordPath(shards[1]), "shard=1/2\n");
  EXPECT_EQ(refusal(shards), shardRecordPath(shards[1]) + ": not a shard record");
}

// Gives the record of `path` other groups (none: a record from before shards
// were cut by work), keeping what it says of its file.
void rewriteGroups(const std::string& path, std::optional<GroupRange> groups,
                   std::uint64_t groupCount = 4) {
  std::optional<ShardRecord> record = parseShardRecord(readFile(shardRecordPath(path)));
  ASSERT_TRUE(record);
  record->groups = groups;
  record->groupCount = groupCount;
  writeFile(shardRecordPath(path), formatShardRecord(*record));
}

// The records name their groups, and the shards' groups must cover every
// group of the batch once. A record without groups holds the equal split by
// count of 4 groups in 3 shards: 0-1, 2, 3.
TEST_F(ShardMergeTest, RefusesGroupsThatDoNotTileTheBatch) {
  const std::vector<std::string> s = runShards(fourGroups(), 3);
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::optional<ShardRecord> record = parseShardRecord(readFile(shardRecordPath(s[k])));
    ASSERT_TRUE(record && record->groups) << k;
    EXPECT_EQ(record->groupCount, 4u);
  }
  const auto name = [&](std::size_t k, const std::string& groups) {
    return s[k] + " (shard " + std::to_string(k) + "/3, groups " + groups + ")";
  };
  const std::string advice = "; run the batch's shards again with one version of the program";
  struct Case {
    const char* name;
    std::optional<GroupRange> groups[3];
    std::uint64_t groupCount;  // of shard 1
    std::string refusal;
  };
  const Case cases[] = {
      {"overlap",
       {GroupRange{0, 3}, GroupRange{2, 3}, GroupRange{3, 4}},
       4,
       name(0, "0-2 of 4") + " and " + name(1, "2-2 of 4") + " both hold group 2" + advice},
      {"gap",
       {GroupRange{0, 1}, GroupRange{2, 3}, GroupRange{3, 4}},
       4,
       "no shard holds group 1 of 4, between " + name(0, "0-0 of 4") + " and " +
           name(1, "2-2 of 4") + advice},
      {"gap first",
       {GroupRange{0, 0}, GroupRange{1, 3}, GroupRange{3, 4}},
       4,
       "no shard holds group 0 of 4, before " + name(1, "1-2 of 4") + advice},
      {"gap last",
       {GroupRange{0, 2}, GroupRange{2, 3}, GroupRange{3, 3}},
       4,
       "no shard holds group 3 of 4, after " + name(1, "2-2 of 4") + advice},
      {"old record overlapping",
       {GroupRange{0, 3}, std::nullopt, GroupRange{3, 4}},
       4,
       name(0, "0-2 of 4") + " and " + s[1] +
           " (shard 1/3, groups 2-2 of 4 by count: its record names no groups) both hold group 2" +
           advice},
      {"other group count",
       {GroupRange{0, 2}, GroupRange{2, 3}, GroupRange{3, 4}},
       5,
       s[1] + " (shard 1/3, 5 groups) is a shard of another batch than " + s[0] + " (4 groups)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t k = 0; k < 3; ++k) rewriteGroups(s[k], c.groups[k], k == 1 ? c.groupCount : 4);
    EXPECT_EQ(refusal(s), c.refusal);
  }
}

// Records from before shards were cut by work name no groups; alone, or
// beside records whose groups fit theirs, they merge as they always did.
TEST_F(ShardMergeTest, RecordsWithoutGroupsMergeByTheEqualSplit) {
  BatchSettings settings = fourGroups();
  const std::string whole = dir_.file("whole.csv");
  runInto(settings, whole, false);
  // Shards run on the equal split: 0-1, 2, 3.
  std::vector<std::string> paths;
  for (std::uint32_t k = 0; k < 3; ++k) {
    settings.shard = BatchShard{k, 3};
    settings.shardRange = shardGroupRange(4, settings.shard);
    paths.push_back(dir_.file("old-" + std::to_string(k) + ".csv"));
    runInto(settings, paths.back());
  }
  // First shard 0 keeps the groups it ran, then no record names any.
  for (const bool none : {false, true}) {
    SCOPED_TRACE(none ? "no record with groups" : "shard 0 with groups");
    for (std::uint32_t k = none ? 0 : 1; k < 3; ++k) rewriteGroups(paths[k], std::nullopt);
    const std::string merged = dir_.file(std::string("merged-") + (none ? "none" : "one") + ".csv");
    mergeShards(paths, merged);
    EXPECT_EQ(readFile(merged), readFile(whole));
  }
}

// Shards whose headers differ cannot share one: each record describes its
// own file, yet the merge refuses before writing anything.
// Shards whose memory limits skip different task sets do not make the file
// of one machine: the merge names both. Limits that skip the same sets
// (here none) merge.
TEST_F(ShardMergeTest, RefusesShardsWhoseMemoryLimitsSkipDifferently) {
  BatchSettings settings = fourGroups();
  std::vector<std::string> paths;
  const std::uint64_t limits[] = {std::uint64_t{1} << 30, 1024, std::uint64_t{2} << 30};
  for (std::uint32_t k = 0; k < 3; ++k) {
    settings.shard = BatchShard{k, 3};
    paths.push_back(dir_.file("limit-" + std::to_string(k) + ".csv"));
    runInto(settings, paths.back(), true, limits[k]);
  }
  EXPECT_EQ(refusal(paths), paths[0] + " (memory limit 1024 MiB) and " + paths[1] +
                                " (memory limit 0 MiB) ran under memory limits that skip "
                                "different task sets; run them again under one limit");
  settings.shard = BatchShard{1, 3};
  runInto(settings, paths[1], true, std::uint64_t{4} << 30);
  const std::string merged = dir_.file("merged.csv");
  mergeShards(paths, merged);
  const std::string whole = dir_.file("whole.csv");
  settings.shard = BatchShard{};
  runInto(settings, whole, false);
  EXPECT_EQ(readFile(merged), readFile(whole));
}

TEST_F(ShardMergeTest, RefusesMixedHeaders) {
  const std::vector<std::string> shards = runShards(fourGroups(), 2);
  const std::string rows = readFile(shards[1]);
  const std::string renamed =
      "TS,n,u,Tmin,Tmax,H,M,Theta,SMLP,wpiblock,dlmiss\n" + rows.substr(rows.find('\n') + 1);
  writeFile(shards[1], renamed);
  const std::optional<ShardRecord> record = parseShardRecord(readFile(shardRecordPath(shards[1])));
  ASSERT_TRUE(record);
  ShardRecord rewritten = *record;
  rewritten.bytes = renamed.size();
  rewritten.content = contentDigest(renamed);
  writeFile(shardRecordPath(shards[1]), formatShardRecord(rewritten));
  EXPECT_EQ(refusal(shards), shards[1] + " has another header than " + shards[0]);
}

}  // namespace

}  // namespace smsweep

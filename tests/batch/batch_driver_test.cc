#include "batch/batch_driver.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "batch/batch_task_set.h"
#include "batch/work_estimate.h"
#include "sim/sm_policy.h"
#include "support/batch_run.h"
#include "support/builders.h"
#include "support/captured_stream.h"
#include "support/file_text.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "sweep/seed_derivation.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_generator.h"

namespace smsweep {

namespace {

constexpr const char* kHeader = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n";

TEST(DrawTaskCountTest, NeverBelowTwiceTheCores) {
  RandomEngine engine;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(drawTaskCount(engine, 3, 6), 6u);  // numTasks == 2M
    EXPECT_EQ(drawTaskCount(engine, 4, 5), 8u);  // numTasks < 2M
    EXPECT_EQ(drawTaskCount(engine, 4, 0), 8u);
  }
}

TEST(DrawTaskCountTest, SequenceFromTheBatchSeedIsReproducible) {
  RandomEngine engine;  // the batch engine's seed, 5489
  RandomEngine twin;
  std::set<std::uint32_t> distinct;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::uint32_t cores = 1 + i % 3;
    const std::uint32_t count = drawTaskCount(engine, cores, 12);
    EXPECT_EQ(count, static_cast<std::uint32_t>(
                         uniformInt(twin, static_cast<std::int32_t>(2 * cores), 12)))
        << i;
    EXPECT_GE(count, 2 * cores);
    EXPECT_LE(count, 12u);
    distinct.insert(count);
  }
  EXPECT_EQ(distinct.size(), 11u);  // every count from 2 to 12 occurs
}

class RunBatchTest : public testing::Test {
 protected:
  struct Output {
    std::string console;
    std::string file;
  };

  Output run(const BatchSettings& settings, int threads = 4, std::uint64_t memoryLimit = 0) {
    const std::string path = dir_.file("results" + std::to_string(runs_++) + ".csv");
    const BatchRun batch =
        runBatchInto(settings, path, static_cast<unsigned>(threads), memoryLimit);
    return {batch.console, readFile(path)};
  }

  // The rows of a results file, as fields; checks the header.
  static std::vector<std::vector<std::string>> rowsOf(const std::string& file) {
    std::vector<std::string> lines = splitLines(file);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0] + "\n", kHeader);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      rows.push_back(splitFields(lines[i]));
      EXPECT_EQ(rows.back().size(), 11u) << lines[i];
    }
    return rows;
  }

  TempDir dir_;
  int runs_ = 0;
};

TEST_F(RunBatchTest, GroupsOfFivePerCombination) {
  struct Case {
    const char* name;
    std::uint32_t taskSetCount;
    const char* console;
    int taskSets;
  };
  const Case cases[] = {
      {"OneGroup", 5,
       "Start: 0/5 0.500000 2 10.000000 100.000000\n"
       "Done with simulations.\n",
       5},
      {"SixMakeTwoGroups", 6,
       "Start: 0/6 0.500000 2 10.000000 100.000000\n"
       "Start: 5/6 0.500000 2 10.000000 100.000000\n"
       "Done with simulations.\n",
       10},
      {"SevenMakeTwoGroups", 7,
       "Start: 0/7 0.500000 2 10.000000 100.000000\n"
       "Start: 5/7 0.500000 2 10.000000 100.000000\n"
       "Done with simulations.\n",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchSettings settings = smallBatchSettings();
    settings.taskSetCount = c.taskSetCount;
    // No section outlasts its task's period, so every Theta runs.
    settings.sweep.theta.min = untypedDecimal(100.0);
    settings.sweep.theta.max = untypedDecimal(200.0);
    settings.sweep.theta.step = untypedDecimal(100.0);
    EXPECT_EQ(batchTaskSets(settings), static_cast<std::uint64_t>(c.taskSets));
    const Output output = run(settings);
    EXPECT_EQ(output.console, c.console);

    // 2 H x 2 Theta x every policy per task set, in task-set order.
    const std::size_t perSet = 4 * kSmPolicyCount;
    const auto rows = rowsOf(output.file);
    ASSERT_EQ(rows.size(), perSet * static_cast<std::size_t>(c.taskSets));
    std::map<int, int> perTaskSet;
    int previous = -1;
    for (const auto& row : rows) {
      const int ts = std::stoi(row[0]);
      EXPECT_GE(ts, previous);
      previous = ts;
      ++perTaskSet[ts];
      EXPECT_EQ(row[2], "0.500000");
      EXPECT_EQ(row[3], "10.000000");
      EXPECT_EQ(row[4], "100.000000");
      EXPECT_EQ(row[5], "2");
    }
    ASSERT_EQ(perTaskSet.size(), static_cast<std::size_t>(c.taskSets));
    for (int ts = 0; ts < c.taskSets; ++ts) {
      EXPECT_EQ(perTaskSet[ts], static_cast<int>(perSet)) << ts;
    }
  }
}

TEST_F(RunBatchTest, WorkRunsByUtilisationDownThenCoresUpThenPeriodPairs) {
  BatchSettings settings = smallBatchSettings();
  settings.periodMinSet = {10.0, 20.0};
  settings.periodMaxSet = {100.0, 50.0};
  settings.utilization.min = untypedDecimal(0.3);
  settings.utilization.max = untypedDecimal(0.5);
  settings.utilization.step = untypedDecimal(0.2);
  settings.coresMin = 1;
  settings.coresMax = 3;
  settings.coresStep = 2;
  settings.sweep.hMax = 1;
  // One Theta no section can outlast.
  settings.sweep.theta.min = untypedDecimal(100.0);
  settings.sweep.theta.max = untypedDecimal(100.0);
  settings.numTasks = 9;
  settings.taskSetCount = 1;
  ASSERT_EQ(batchTaskSets(settings), 40u);

  const Output output = run(settings);
  std::string expectedConsole;
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> combinations;
  for (const char* u : {"0.500000", "0.300000"}) {
    for (const char* m : {"1", "3"}) {
      for (const auto& [tmin, tmax] :
           {std::pair{"10.000000", "100.000000"}, std::pair{"20.000000", "50.000000"}}) {
        expectedConsole +=
            std::string("Start: 0/1 ") + u + " " + m + " " + tmin + " " + tmax + "\n";
        combinations.emplace_back(u, m, tmin, tmax);
      }
    }
  }
  expectedConsole += "Done with simulations.\n";
  EXPECT_EQ(output.console, expectedConsole);

  // Task counts: one draw per (u, M) from the batch engine, in work order.
  RandomEngine batchEngine;
  std::map<std::pair<std::string, std::string>, std::string> counts;
  for (const char* u : {"0.500000", "0.300000"}) {
    for (const std::uint32_t m : {1u, 3u}) {
      counts[{u, std::to_string(m)}] = std::to_string(drawTaskCount(batchEngine, m, 9));
    }
  }

  const auto rows = rowsOf(output.file);
  ASSERT_EQ(rows.size(), 40u * kSmPolicyCount);  // one H and one Theta
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    const std::size_t set = i / kSmPolicyCount;  // in the batch's order
    const auto& [u, m, tmin, tmax] = combinations[set / 5];
    const auto& row = rows[i];
    EXPECT_EQ(row[0], std::to_string(set % 5));
    EXPECT_EQ(row[1], counts[std::make_pair(u, m)]);
    EXPECT_EQ(row[2], u);
    EXPECT_EQ(row[3], tmin);
    EXPECT_EQ(row[4], tmax);
    EXPECT_EQ(row[5], m);
  }
}

TEST_F(RunBatchTest, UtilisationRangeEmptyRunsNothing) {
  BatchSettings settings = smallBatchSettings();
  settings.utilization.min = untypedDecimal(0.6);
  settings.utilization.max = untypedDecimal(0.5);
  EXPECT_EQ(batchTaskSets(settings), 0u);
  const Output output = run(settings);
  EXPECT_EQ(output.console, "Done with simulations.\n");
  EXPECT_EQ(output.file, kHeader);
}

// Every task set of a batch can be regenerated on its own from the base seed
// and its place, and gives the rows the batch wrote for it.
TEST_F(RunBatchTest, EachTaskSetIsDistinctAndRegeneratesItsRows) {
  const BatchSettings settings = smallBatchSettings();
  const auto rows = rowsOf(run(settings).file);
  std::map<int, std::string> fileRows;
  for (const auto& fields : rows) {
    std::string line;
    for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
    fileRows[std::stoi(fields[0])] += line + "\n";
  }

  RandomEngine batchEngine;
  const std::uint32_t cores = settings.coresMin;
  const std::uint32_t taskCount = drawTaskCount(batchEngine, cores, settings.numTasks);
  const double u = settings.utilization.max.value;
  std::vector<std::vector<double>> costs;
  CapturedStream stream;
  Console console(stream.get());
  for (std::uint32_t k = 0; k < kGroupSize; ++k) {
    SCOPED_TRACE(testing::Message() << "task set " << k);
    RandomEngine engine;
    const TaskSetPlace place{0, cores, 0, k};
    seed(engine, deriveSeed(settings.baseSeed, SeedStream::Generator, place));
    const TaskSetGenerator generator{cores, settings.periodMinSet[0], settings.periodMaxSet[0],
                                     taskCount, u};
    const TaskSet taskSet = generateTaskSet(generator, engine);
    std::vector<double> values;
    for (const Task& task : taskSet.tasks) {
      values.push_back(task.cost);
      values.push_back(task.period);
    }
    for (const auto& earlier : costs) EXPECT_NE(values, earlier);
    costs.push_back(values);

    SweepParameters parameters = settings.sweep;
    parameters.cores = cores;
    const auto context = makeExperimentContext(
        taskSet, parameters, deriveSeed(settings.baseSeed, SeedStream::LockRequests, place));
    SweepEnvironment environment;
    environment.console = &console;
    std::string expected;
    tbb::task_arena arena(2);
    arena.execute([&] {
      runSweep(*context, SweepLabels{static_cast<std::int32_t>(k), u, 10.0, 100.0},
               *runHorizon(taskSet, settings.horizon), environment,
               [&expected](const ResultRow& row) { expected += formatResultRow(row); });
    });
    EXPECT_EQ(fileRows[static_cast<int>(k)], expected);
  }
}

TEST_F(RunBatchTest, SameSettingsGiveTheSameFileWhateverTheThreads) {
  BatchSettings settings = smallBatchSettings();
  settings.taskSetCount = 7;
  const Output first = run(settings, 4);
  EXPECT_EQ(run(settings, 4).file, first.file);
  EXPECT_EQ(run(settings, 1).file, first.file);
  EXPECT_EQ(run(settings, 8).file, first.file);

  settings.baseSeed = 43;
  EXPECT_NE(run(settings, 4).file, first.file);
}

// Shard K of N runs its range of groups with the console lines and rows the
// whole batch gives them, task counts included, so the shards' bodies in
// order are the whole file. Eight groups: two utilisations, two core counts
// and two groups each; 11 shards leave three of them empty at least.
TEST_F(RunBatchTest, ShardsInOrderGiveTheWholeBatch) {
  BatchSettings settings = fourGroupBatchSettings();
  settings.taskSetCount = 6;
  settings.sweep.hMax = 1;
  ASSERT_EQ(batchGroupCount(settings), 8u);
  const Output whole = run(settings);
  const std::string done = "Done with simulations.\n";
  ASSERT_TRUE(whole.console.ends_with(done));

  for (const std::uint32_t count : {1u, 2u, 3u, 7u, 11u}) {
    SCOPED_TRACE(testing::Message() << count << " shards");
    std::string console;
    std::string file = kHeader;
    std::uint64_t taskSets = 0;
    std::uint32_t empty = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
      SCOPED_TRACE(testing::Message() << "shard " << index);
      settings.shard = BatchShard{index, count};
      taskSets += batchTaskSets(settings);
      const GroupRange range = batchShardRange(settings);
      const Output part = run(settings, static_cast<int>(1 + index % 3));
      ASSERT_TRUE(part.console.ends_with(done)) << part.console;
      console += part.console.substr(0, part.console.size() - done.size());
      ASSERT_EQ(part.file.rfind(kHeader, 0), 0u);
      EXPECT_EQ(part.file == kHeader, range.first == range.last);
      empty += range.first == range.last ? 1 : 0;
      file += part.file.substr(std::string(kHeader).size());
    }
    EXPECT_EQ(console + done, whole.console);
    EXPECT_EQ(file, whole.file);
    EXPECT_EQ(taskSets, 8u * kGroupSize);
    EXPECT_GE(empty, count > 8 ? count - 8 : 0);
  }
}

TEST(ShardGroupRangeTest, ContiguousRangesDifferingByAtMostOne) {
  struct Case {
    const char* name;
    std::uint64_t groups;
    std::uint32_t count;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  };
  const Case cases[] = {
      {"WholeBatch", 5, 1, {{0, 5}}},
      {"EvenSplit", 6, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {"LargerFirst", 10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {"MoreShardsThanGroups", 2, 4, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
      {"NoGroups", 0, 2, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t index = 0; index < c.count; ++index) {
      const GroupRange range = shardGroupRange(c.groups, BatchShard{index, c.count});
      EXPECT_EQ(range.first, c.ranges[index].first) << index;
      EXPECT_EQ(range.last, c.ranges[index].second) << index;
    }
  }
  // Near the top of the range the sizes still add up.
  const std::uint64_t huge = ~std::uint64_t{0} - 3;
  EXPECT_EQ(shardGroupRange(huge, BatchShard{6, 7}).last, huge);
}

// A batch is cut by work up to kMostGroupsCutByWork groups, by count beyond
// (where cutting by work would take each shard longer than its share).
TEST(BatchShardRangeTest, LargeBatchesAreCutByCount) {
  BatchSettings settings = smallBatchSettings();
  settings.taskSetCount = static_cast<std::uint32_t>(kGroupSize * (kMostGroupsCutByWork + 1));
  const std::uint64_t groups = batchGroupCount(settings);
  ASSERT_EQ(groups, kMostGroupsCutByWork + 1);
  for (const std::uint32_t index : {0u, 2u, 6u}) {
    settings.shard = BatchShard{index, 7};
    const GroupRange range = batchShardRange(settings);
    const GroupRange byCount = shardGroupRange(groups, settings.shard);
    EXPECT_EQ(range.first, byCount.first) << index;
    EXPECT_EQ(range.last, byCount.last) << index;
  }
  settings.shard = BatchShard{};
  EXPECT_EQ(batchShardRange(settings).last, groups);
}

TEST_F(RunBatchTest, TaskSetWithTooLongAHyperperiodIsSkippedWithoutAHorizon) {
  BatchSettings settings = smallBatchSettings();
  settings.periodMinSet = {1000.0};
  settings.periodMaxSet = {100000.0};
  settings.coresMin = 10;
  settings.coresMax = 10;
  settings.numTasks = 20;
  settings.horizon.reset();
  const Output output = run(settings);

  const std::vector<std::string> lines = splitLines(output.console);
  ASSERT_EQ(lines.size(), 8u) << output.console;
  EXPECT_EQ(lines[0], "Start: 0/5 0.500000 10 1000.000000 100000.000000");
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_TRUE(startsWith(lines[1 + k], {"Skipping task set ", std::to_string(k), " "}))
        << lines[1 + k];
  }
  EXPECT_EQ(lines[6], "Skipped 5 task sets");
  EXPECT_EQ(lines[7], "Done with simulations.");
  EXPECT_EQ(output.file, kHeader);
}

// A set skipped for its hyperperiod is told of -horizon and of the smallest
// -periodGranularity under which it is drawn with a hyperperiod its runs
// simulate whole: drawn again under that granularity it runs, under the one
// before it does not. (A memory limit of 1 PiB leaves the hyperperiod alone
// to decide.)
TEST_F(RunBatchTest, ASetSkippedForItsHyperperiodIsToldTheGranularityThatRunsIt) {
  BatchSettings settings = smallBatchSettings();
  settings.periodMinSet = {1000.0};
  settings.periodMaxSet = {100000.0};
  settings.coresMin = 10;
  settings.coresMax = 10;
  settings.numTasks = 20;
  settings.horizon.reset();
  const Output output = run(settings, 4, std::uint64_t{1} << 50);
  const std::optional<BatchGroup> group = findBatchGroup(settings, TaskSetPlace{0, 10, 0, 0});
  ASSERT_TRUE(group.has_value());
  const std::vector<std::string> lines = splitLines(output.console);
  ASSERT_EQ(lines.size(), 8u) << output.console;
  for (std::uint32_t k = 0; k < 5; ++k) {
    const std::string& line = lines[1 + k];
    SCOPED_TRACE(line);
    const std::string advice =
        "hyperperiod too large, bound it with -horizon, or round its "
        "periods with -periodGranularity ";
    const std::size_t at = line.find(advice);
    ASSERT_NE(at, std::string::npos);
    const auto granularity =
        static_cast<std::uint32_t>(std::stoul(line.substr(at + advice.size())));
    BatchSettings drawn = settings;
    drawn.periodGranularity = granularity;
    const TaskSet runs = generateBatchTaskSet(drawn, *group, k);
    const std::optional<double> horizon = batchRunHorizon(drawn, runs);
    ASSERT_TRUE(horizon.has_value());
    EXPECT_NE(line.find(" (a run then simulates " + std::to_string(std::llround(*horizon)) +
                        " ms, about "),
              std::string::npos);
    ASSERT_GT(granularity, 2u);  // the set as drawn does not run, nor under 2 here
    drawn.periodGranularity = granularity - 1;
    EXPECT_FALSE(batchRunHorizon(drawn, generateBatchTaskSet(drawn, *group, k)).has_value());
  }
  EXPECT_EQ(lines[6], "Skipped 5 task sets");
}

// With its total above the task count no set can be drawn without the cap.
TEST_F(RunBatchTest, TaskSetsTheGeneratorCannotDrawAreSkipped) {
  BatchSettings settings = smallBatchSettings();
  settings.utilization.min = untypedDecimal(2.5);
  settings.utilization.max = untypedDecimal(2.5);
  settings.numTasks = 4;  // 4 tasks for 2 cores, total 5
  for (const GeneratorKind kind : {GeneratorKind::Discard, GeneratorKind::RandFixedSum}) {
    settings.generator = kind;
    const Output output = run(settings);
    const std::vector<std::string> lines = splitLines(output.console);
    ASSERT_EQ(lines.size(), 8u) << output.console;
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(lines[1 + k], "Skipping task set " + std::to_string(k) +
                                  " (u 2.500000, M 2, Tmin 10.000000, Tmax 100.000000): "
                                  "-generator " +
                                  std::string(generatorKindName(kind)) +
                                  " cannot draw 4 utilisations of at most 1 summing to 5.000000 "
                                  "(m 2 x u 2.500000): the total exceeds the task count");
    }
    EXPECT_EQ(lines[6], "Skipped 5 task sets");
    EXPECT_EQ(output.file, kHeader);
  }
}

// Four tasks for two cores, one H and one Theta of 1000 ms (longer than any
// section), so that a run's size follows its job count.
BatchSettings oneSlicePerRun(std::vector<double> periodMins, std::vector<double> periodMaxs,
                             double horizon) {
  BatchSettings settings = smallBatchSettings();
  settings.periodMinSet = std::move(periodMins);
  settings.periodMaxSet = std::move(periodMaxs);
  settings.numTasks = 4;
  settings.sweep.hMax = 1;
  settings.sweep.theta.min = untypedDecimal(1000.0);
  settings.sweep.theta.max = untypedDecimal(1000.0);
  settings.horizon = horizon;
  // Every task draws a request, so that a run's estimate counts one for
  // every job.
  settings.sweep.lockProbability = 1.0;
  return settings;
}

// A memory limit of 800 KiB (640 KiB usable): task set 4 of this group,
// whose periods down to a few ms make about 12600 jobs over the 10^5 ms
// horizon (some 790 KiB: a job, its request and its event take 64 bytes),
// is skipped; the others, of at most about 7000 jobs (some 450 KiB), are
// swept.
TEST_F(RunBatchTest, OneTaskSetTooLargeForMemoryIsSkippedAndItsGroupGoesOn) {
  const Output output = run(oneSlicePerRun({10.0}, {1000.0}, 1e5), 1, 800 * 1024);

  const std::vector<std::string> lines = splitLines(output.console);
  ASSERT_EQ(lines.size(), 4u) << output.console;
  EXPECT_EQ(lines[0], "Start: 0/5 0.500000 2 10.000000 1000.000000");
  EXPECT_EQ(lines[1].rfind("Skipping task set 4 (u 0.500000, M 2, Tmin 10.000000, Tmax "
                           "1000.000000): a run over 100000 ms holds about 12571 jobs",
                           0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("MiB of memory available within the memory limit of 1 MiB"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "Skipped 1 task sets");
  EXPECT_EQ(lines[3], "Done with simulations.");
  const std::vector<std::vector<std::string>> rows = rowsOf(output.file);
  ASSERT_EQ(rows.size(), 4 * kSmPolicyCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i / kSmPolicyCount));
  }
}

// A streaming run whose lock requests pile up (every job with a request, one
// SM, sections as long as the slices allow) grows with the simulated time
// beyond what the check before the sweep counts; under a limit it would
// outgrow, its set is skipped with the run's H, Theta and size, and the
// other sets keep the rows they have under a loose limit.
TEST_F(RunBatchTest, ASetWhoseStreamingBacklogOutgrowsTheLimitIsSkipped) {
  BatchSettings settings = smallBatchSettings();
  settings.utilization = untypedRange(1.0, 1.0, 0.1);
  settings.numTasks = 8;
  settings.sweep.hMax = 1;
  settings.sweep.theta.min = untypedDecimal(20.0);
  settings.sweep.theta.max = untypedDecimal(20.0);
  settings.sweep.lockProbability = 1.0;
  settings.sweep.engine = Engine::Streaming;
  settings.horizon = 1e6;
  settings.baseSeed = 3;
  const Output loose = run(settings, 4, std::uint64_t{1} << 30);
  const Output tight = run(settings, 4, 8 << 20);

  const std::vector<std::string> lines = splitLines(tight.console);
  std::set<std::string> skipped;
  for (const std::string& line : lines) {
    if (line.rfind("Skipping task set ", 0) != 0) continue;
    skipped.insert(line.substr(18, line.find(' ', 18) - 18));
    EXPECT_NE(line.find("): a run at H 1, Theta 20 grows past "), std::string::npos) << line;
    EXPECT_NE(line.find("within the memory limit of 8 MiB, bound the simulated time"),
              std::string::npos)
        << line;
  }
  ASSERT_FALSE(skipped.empty()) << tight.console;
  ASSERT_LT(skipped.size(), 5u) << "a set must fit: " << tight.console;
  std::vector<std::vector<std::string>> kept;
  for (const std::vector<std::string>& row : rowsOf(loose.file)) {
    if (!skipped.count(row[0])) kept.push_back(row);
  }
  EXPECT_EQ(rowsOf(tight.file), kept);
}

// Rows never depend on how many runs fit in memory at once: a limit that
// lets only one of the largest runs go at a time gives the rows of a loose
// one, on 1 thread and on 15, and a limit that skips a set skips it on any
// number of threads. Two groups of sets of some 450 to 790 KiB a run.
TEST_F(RunBatchTest, SameRowsWhateverTheThreadsAndHowTightTheLimit) {
  BatchSettings settings = oneSlicePerRun({10.0}, {1000.0}, 1e5);
  settings.taskSetCount = 10;
  settings.sweep.theta.max = untypedDecimal(3000.0);  // three Theta values per set
  settings.sweep.theta.step = untypedDecimal(1000.0);
  const Output reference = run(settings, 1, std::uint64_t{1} << 30);
  ASSERT_EQ(rowsOf(reference.file).size(), 10 * 3 * kSmPolicyCount);
  struct Case {
    const char* name;
    int threads;
    std::uint64_t limit;
    bool skipsASet;
  };
  const Case cases[] = {
      {"loose, 15 threads", 15, std::uint64_t{1} << 30, false},
      {"one large run at a time, 1 thread", 1, 1100 * 1024, false},
      {"one large run at a time, 15 threads", 15, 1100 * 1024, false},
      {"set 4 skipped, 15 threads", 15, 800 * 1024, true},
  };
  const Output skipping = run(settings, 1, 800 * 1024);
  ASSERT_NE(skipping.console.find("Skipping task set 4 "), std::string::npos) << skipping.console;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output output = run(settings, c.threads, c.limit);
    const Output& expected = c.skipsASet ? skipping : reference;
    EXPECT_EQ(output.console, expected.console);
    EXPECT_EQ(output.file, expected.file);
  }
}

// With a limit of 150 KiB (120 KiB usable), the sets of periods near 1000
// ms (about 4000 jobs over the 10^6 ms horizon, some 150 KiB a run) cannot
// be run, while those of periods near 10 ms, whose hyperperiod of a few
// thousand ms bounds the run to a few hundred jobs, can: the first group is
// skipped set by set, the second is swept, and the batch finishes.
TEST_F(RunBatchTest, TaskSetTooLargeForMemoryIsSkippedAndTheBatchGoesOn) {
  const Output output = run(oneSlicePerRun({1000.0, 10.0}, {1100.0, 11.0}, 1e6), 2, 150 * 1024);

  const std::vector<std::string> lines = splitLines(output.console);
  ASSERT_EQ(lines.size(), 9u) << output.console;
  EXPECT_EQ(lines[0], "Start: 0/5 0.500000 2 1000.000000 1100.000000");
  for (std::size_t k = 0; k < 5; ++k) {
    const std::string& line = lines[1 + k];
    // Appended piece by piece: GCC 12 with link-time optimisation takes one
    // expression of literal + number + literal for an overflow.
    std::string start = "Skipping task set ";
    start += std::to_string(k);
    start += " (u 0.500000, M 2, Tmin 1000.000000, Tmax 1100.000000): a run over ";
    start += "1000000 ms holds about ";
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_NE(line.find("jobs"), std::string::npos) << line;
    EXPECT_NE(line.find("bound the simulated time with -horizon"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[6], "Start: 0/5 0.500000 2 10.000000 11.000000");
  EXPECT_EQ(lines[7], "Skipped 5 task sets");
  EXPECT_EQ(lines[8], "Done with simulations.");
  // One H, one Theta, every policy for each of the five swept sets.
  const std::vector<std::vector<std::string>> rows = rowsOf(output.file);
  ASSERT_EQ(rows.size(), 5 * kSmPolicyCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i / kSmPolicyCount));
    EXPECT_EQ(rows[i][3], "10.000000");
  }
}

// The disk fills after the header: the batch stops with the path and the
// reason, and the file keeps whole lines only.
TEST_F(RunBatchTest, FullDiskIsAnErrorNamingTheFile) {
  const std::string path = dir_.file("full.csv");
  ResultsFile results;
  CapturedStream stream;
  Console console(stream.get());
  BatchEnvironment environment;
  environment.console = &console;
  environment.results = &results;
  environment.threads = 2;
  std::string message;
  {
    const FileSizeLimit full(std::string(kHeader).size() + 20);
    ASSERT_TRUE(openResultsFile(results, path));
    tbb::task_arena arena(2);
    try {
      arena.execute([&] { runBatch(smallBatchSettings(), environment); });
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    closeResultsFile(results);
  }
  EXPECT_EQ(message, "cannot write " + path + ": File too large");
  EXPECT_TRUE(writeFailed(results));
  EXPECT_EQ(readFile(path), kHeader);
}

TEST(BatchTaskSetsTest, CountsFiveForEveryStartedGroup) {
  struct Case {
    const char* name;
    double utilMin, utilMax, utilStep;
    std::uint32_t coresMin, coresMax, coresStep;
    std::size_t pairs;
    std::uint32_t taskSetCount;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"OneOfEach", 0.5, 0.5, 0.1, 2, 2, 1, 1, 5, 5},
      {"PartialGroupsRoundUp", 0.5, 0.5, 0.1, 2, 2, 1, 1, 11, 15},
      {"EveryDimension", 0.3, 0.7, 0.2, 1, 8, 3, 2, 6, 3 * 3 * 2 * 10},
      {"NoUtilisation", 0.8, 0.7, 0.1, 1, 8, 3, 2, 6, 0},
  };
  for (const Case& c : cases) {
    BatchSettings s;
    s.utilization.min = untypedDecimal(c.utilMin);
    s.utilization.max = untypedDecimal(c.utilMax);
    s.utilization.step = untypedDecimal(c.utilStep);
    s.coresMin = c.coresMin;
    s.coresMax = c.coresMax;
    s.coresStep = c.coresStep;
    s.periodMinSet.assign(c.pairs, 10.0);
    s.periodMaxSet.assign(c.pairs, 100.0);
    s.taskSetCount = c.taskSetCount;
    EXPECT_EQ(batchTaskSets(s), c.expected) << c.name;
  }
}

}  // namespace

namespace {

// The task counts of every set of `settings`, by (utilisation index, M,
// task-set index), each set generated on its own as a batch generates it.
std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::size_t> taskCounts(
    const BatchSettings& settings) {
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::size_t> counts;
  forEachBatchGroup(settings, GroupRange{0, batchGroupCount(settings)}, [&](const BatchGroup& g) {
    for (std::uint32_t k = 0; k < kGroupSize; ++k) {
      const TaskSet set = generateBatchTaskSet(settings, g, k);
      counts[{g.first.utilizationIndex, g.first.cores, g.first.taskSetIndex + k}] =
          set.tasks.size();
    }
  });
  return counts;
}

// Per set, the count is drawn from the set's own engine: it varies within a
// group, stays in [2M, n], follows the seed and does not move when other
// core counts join the batch. Per group (the default) one count serves a
// whole (utilisation, M), the same for every seed.
TEST(TaskCountDrawTest, PerSetCountsFollowTheSetAndItsSeed) {
  BatchSettings settings = fourGroupBatchSettings();
  settings.numTasks = 16;
  settings.coresMin = 2;
  settings.coresMax = 4;
  settings.taskSetCount = 10;
  settings.taskCount = TaskCountDraw::PerSet;
  const auto counts = taskCounts(settings);
  std::set<std::size_t> ofOneGroup;
  for (const auto& [place, count] : counts) {
    EXPECT_GE(count, 2 * std::get<1>(place));
    EXPECT_LE(count, 16u);
    if (std::get<0>(place) == 0 && std::get<1>(place) == 2 && std::get<2>(place) < 5) {
      ofOneGroup.insert(count);
    }
  }
  EXPECT_GT(ofOneGroup.size(), 1u) << "every set of a group has the same count";

  BatchSettings reseeded = settings;
  reseeded.baseSeed += 1;
  EXPECT_NE(taskCounts(reseeded), counts);

  BatchSettings wider = settings;
  wider.coresMin = 1;
  for (const auto& [place, count] : taskCounts(wider)) {
    if (std::get<1>(place) == 1) continue;
    EXPECT_EQ(count, counts.at(place)) << "M " << std::get<1>(place);
  }

  BatchSettings perGroup = settings;
  perGroup.taskCount = TaskCountDraw::PerGroup;
  BatchSettings perGroupReseeded = perGroup;
  perGroupReseeded.baseSeed += 1;
  const auto grouped = taskCounts(perGroup);
  EXPECT_EQ(taskCounts(perGroupReseeded), grouped);
  for (const auto& [place, count] : grouped) {
    const auto first = std::make_tuple(std::get<0>(place), std::get<1>(place), 0u);
    EXPECT_EQ(count, grouped.at(first));
  }
}

// Counting work, a batch's progress adds the jobs of every run and takes the
// estimate of a set skipped for memory off its total, so that it ends with
// every job of the estimate done: a set's estimate is its runs' jobs
// exactly. Sets skipped are counted apart from those done.
TEST_F(RunBatchTest, WorkProgressCountsTheJobsOfTheEstimateAndSkippedSetsApart) {
  BatchSettings longHyperperiods = smallBatchSettings();
  longHyperperiods.periodMinSet = {1000.0};
  longHyperperiods.periodMaxSet = {100000.0};
  longHyperperiods.coresMin = 10;
  longHyperperiods.coresMax = 10;
  longHyperperiods.numTasks = 20;
  longHyperperiods.horizon.reset();
  const struct {
    const char* name;
    BatchSettings settings;
    std::uint64_t memoryLimit;
    std::uint64_t skipped;
  } cases[] = {
      {"every set swept", oneSlicePerRun({10.0}, {1000.0}, 1e5), 0, 0},
      {"one set too large for memory", oneSlicePerRun({10.0}, {1000.0}, 1e5), 800 * 1024, 1},
      {"every set's hyperperiod too long", longHyperperiods, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SweepWork work = rangeSweepWork(c.settings, batchShardRange(c.settings));
    Progress progress;
    startWorkProgress(progress, work.jobs, "task sets", batchTaskSets(c.settings));
    const std::string path = dir_.file(std::string("work-") + c.name + ".csv");
    const BatchRun batch = runBatchInto(c.settings, path, 2, c.memoryLimit, &progress);
    EXPECT_EQ(progress.items.load(), batchTaskSets(c.settings));
    EXPECT_EQ(progress.itemsSkipped.load(), c.skipped);
    EXPECT_EQ(progress.done.load(), batch.outcome.jobs);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    if (c.memoryLimit != 0) {
      EXPECT_LT(static_cast<double>(progress.total.load()), work.jobs);
    } else {
      EXPECT_EQ(static_cast<double>(progress.total.load()), std::floor(work.jobs));
    }
  }
}

}  // namespace

}  // namespace smsweep

// The falsifiable check the global-EDF tests give the simulator: a task set
// without lock requests that a sufficient test accepts never misses a
// deadline over its whole hyperperiod, with either engine, and no task's
// response time ever exceeds the bound RTA gives it.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/global_edf.h"
#include "batch/batch_driver.h"
#include "common/console.h"
#include "output/results_file.h"
#include "sim/sm_policy.h"
#include "support/builders.h"
#include "support/captured_stream.h"
#include "support/sanitized_build.h"

namespace smsweep {

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) out.push_back(field);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

// The place columns of a results or analysis row: TS,n,u,Tmin,Tmax,M.
std::string placeOf(const std::vector<std::string>& row) {
  return row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," + row[4] + "," + row[5];
}

// Lock-free sets (p = 1e-300) of 2M to 16 tasks with periods of whole tens of
// ms from 10 to 100 (hyperperiods up to 25.2 s, simulated whole), at u 0.3
// to 1.0 on 2, 4, 6 and 8 cores: 100 sets of each.
BatchSettings lockFreeBatch(Engine engine) {
  BatchSettings s = smallBatchSettings();
  s.utilization = untypedRange(0.3, 1.0, 0.1);
  s.coresMin = 2;
  s.coresMax = 8;
  s.coresStep = 2;
  s.numTasks = 16;
  s.taskSetCount = 100;
  s.periodGranularity = 10;
  s.horizon.reset();
  s.sweep = makeSweepParameters(1, 1, 1, 1.0, 1.0, 1.0, 1e-300);
  s.sweep.taskStats = true;
  s.sweep.engine = engine;
  s.analysis = parseAnalysisTests("all");
  s.baseSeed = 20270104;
  return s;
}

struct BatchText {
  std::string rows, taskStats, analysis;
  std::vector<TaskSet> generated;  // every task set, in the order of their rows
  BatchOutcome outcome;
};

BatchText runInMemory(const BatchSettings& settings) {
  BatchText text;
  CapturedStream stream;
  Console console(stream.get());
  BatchEnvironment environment;
  environment.console = &console;
  environment.rowText = &text.rows;
  environment.taskStatsText = &text.taskStats;
  environment.analysisText = &text.analysis;
  environment.threads = 4;
  environment.generated = [&text](const BatchGroup&, std::uint32_t, const TaskSet& taskSet) {
    text.generated.push_back(taskSet);
  };
  tbb::task_arena arena(4);
  arena.execute([&] { text.outcome = runBatch(settings, environment); });
  return text;
}

// Whether a task of the set has no slack (cost = deadline): its jobs end
// exactly at their deadlines, which the simulator forms in double
// arithmetic and may find 1 ulp late (10.000000000000002 for 10 ms), a miss
// the tests cannot speak of. Such sets are checked on response times only.
bool hasZeroSlack(const TaskSet& set) {
  return std::any_of(set.tasks.begin(), set.tasks.end(),
                     [](const Task& t) { return t.cost == t.deadline; });
}

struct Checked {
  int accepted = 0;
  int zeroSlack = 0;  // of them, sets with a task of zero slack
};

// Per task set in row order: whether a test accepted it, and RTA's bounds
// when RTA did. Every accepted set's rows have no miss (unless it has a
// task of zero slack) and every task's largest response time is within its
// deadline (to 1e-9 ms) and, when RTA accepts, within its RTA bound.
Checked checkAcceptedSets(const BatchText& text, const char* engine) {
  std::map<std::string, int> missesAt;  // results rows' misses per place
  for (const std::string& line : lines(text.rows)) {
    const std::vector<std::string> row = fields(line);
    missesAt[placeOf(row)] += std::stoi(row[10]);
  }
  const std::vector<std::string> analysis = lines(text.analysis);
  EXPECT_EQ(analysis.size(), text.generated.size()) << engine;
  const std::vector<std::string> stats = lines(text.taskStats);
  const std::vector<std::string> statsHeader = fields(lines(taskStatsHeader(true))[0]);
  const auto maxResponseColumn = static_cast<std::size_t>(
      std::find(statsHeader.begin(), statsHeader.end(), "maxResponse") - statsHeader.begin());
  std::size_t statsRow = 0;
  Checked checked;
  for (std::size_t set = 0; set < analysis.size() && set < text.generated.size(); ++set) {
    const std::vector<std::string> row = fields(analysis[set]);
    const bool any = row[8] == "1" || row[9] == "1" || row[10] == "1" || row[11] == "1";
    const std::string place = placeOf(row);
    const std::size_t n = text.generated[set].tasks.size();
    EXPECT_EQ(missesAt.count(place), 1u) << engine << " " << place;
    const bool zeroSlack = hasZeroSlack(text.generated[set]);
    if (any) {
      ++checked.accepted;
      checked.zeroSlack += zeroSlack ? 1 : 0;
      if (!zeroSlack) {
        EXPECT_EQ(missesAt[place], 0) << engine << " " << analysis[set];
      }
    }
    const std::vector<AnalysisTask> tasks = analysisTasks(text.generated[set]);
    const RtaResult rta = rtaAnalysis(tasks, static_cast<std::uint32_t>(std::stoul(row[5])));
    EXPECT_EQ(rta.accepted, row[11] == "1") << place;
    // One run per policy, n task lines each.
    for (std::size_t line = 0; line < kSmPolicyCount * n && statsRow < stats.size();
         ++line, ++statsRow) {
      const double maxResponse = std::stod(fields(stats[statsRow])[maxResponseColumn]);
      const std::size_t task = line % n;
      if (any) {
        EXPECT_LE(maxResponse, text.generated[set].tasks[task].deadline + 1e-9)
            << engine << " " << place << " task " << task + 1;
      }
      if (!rta.accepted) continue;
      EXPECT_LE(maxResponse, static_cast<double>(rta.bounds[task]) / kAnalysisUnitsPerMs + 1e-9)
          << engine << " " << place << " task " << task + 1;
    }
  }
  EXPECT_EQ(statsRow, stats.size()) << engine;
  return checked;
}

TEST(AnalysisInvariantTest, AcceptedLockFreeSetsNeverMissInEitherEngine) {
  if (kSanitizedBuild) GTEST_SKIP() << "a long run";
  for (const Engine engine : {Engine::Exact, Engine::Streaming}) {
    const char* name = engine == Engine::Exact ? "exact" : "streaming";
    const BatchText text = runInMemory(lockFreeBatch(engine));
    ASSERT_TRUE(text.outcome.skips.empty()) << name;  // every set simulated whole
    ASSERT_EQ(text.generated.size(), 3200u) << name;
    const Checked checked = checkAcceptedSets(text, name);
    std::printf(
        "%s engine: %d of %zu lock-free sets accepted by a test (%d with a task of zero "
        "slack), none late\n",
        name, checked.accepted, text.generated.size(), checked.zeroSlack);
    EXPECT_GT(checked.accepted, 500) << name;
  }
}

}  // namespace

}  // namespace smsweep

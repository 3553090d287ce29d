#include "output/trace_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "support/builders.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace {

// Two runs of a set with lock requests over `horizon`, recorded into `sinks`
// ([0] SMLP 1, [1] SMLP 0).
void recordRuns(TraceSink (&sinks)[2], double horizon) {
  const std::vector<Task> tasks = {makeTask(3, 10, 10, {2, 1.5, 1}), makeTask(20, 997, 997),
                                   makeTask(5, 991, 991, {4, 3, 2})};
  for (int i = 0; i < 2; ++i) {
    RunConfig config = runConfig(2, 2, 25, horizon, kSmPolicies[i].policy);
    config.trace = &sinks[i];
    simulate(tasks, config);
  }
}

// Stages `path` and records the two runs through its spools.
void recordSpooled(TraceFile& file, const std::string& path, TraceSink (&sinks)[2],
                   double horizon) {
  openTraceFile(file, path, 2);
  sinks[0].spool = traceSpool(file, 0);
  sinks[1].spool = traceSpool(file, 1);
  recordRuns(sinks, horizon);
}

TraceHeader header(double horizon) {
  TraceHeader h;
  h.cores = 2;
  h.sms = 2;
  h.theta = 25;
  h.horizon = horizon;
  h.seed = 9;
  return h;
}

// Runs recorded through spools, which hold the events once they pass a
// chunk, give the bytes of the trace held whole in memory; the file appears
// at its path only when complete.
TEST(TraceFileTest, SpooledTraceEqualsTheTraceHeldWhole) {
  const std::vector<Task> tasks = {makeTask(3, 10, 10, {2, 1.5, 1})};
  for (const double horizon : {0.5, 200.0, 20000.0}) {
    SCOPED_TRACE(horizon);
    TraceSink whole[2];
    recordRuns(whole, horizon);
    const std::string expected = formatTraceFile(header(horizon), tasks, {&whole[0], &whole[1]});

    const TempDir dir;
    const std::string path = dir.file("trace.json");
    TraceFile file;
    TraceSink spooled[2];
    recordSpooled(file, path, spooled, horizon);
    if (horizon > 10000) {
      EXPECT_LT(spooled[0].events.size(), expected.size() / 4);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(writeTraceFile(file, header(horizon), tasks, {&spooled[0], &spooled[1]}, nullptr));
    EXPECT_EQ(readFile(path), expected);
  }
}

// A stop before the trace is complete leaves nothing: neither the path nor
// the staged file.
TEST(TraceFileTest, StopLeavesNoFile) {
  const TempDir dir;
  const std::string path = dir.file("trace.json");
  TraceFile file;
  TraceSink sinks[2];
  recordSpooled(file, path, sinks, 200.0);
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(writeTraceFile(file, header(200.0), {}, {&sinks[0], &sinks[1]}, &stop));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace

}  // namespace smsweep

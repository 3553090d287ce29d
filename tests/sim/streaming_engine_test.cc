#include "sim/streaming_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "sim/trace_sink.h"
#include "support/builders.h"
#include "workload/random_engine.h"

namespace smsweep {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Known answers that hold for both engines are in exact_engine_test.cc; these
// are the streaming engine's own.

RunOutcome runStreamingCase(const std::vector<Task>& tasks, RunConfig config) {
  config.engine = Engine::Streaming;
  return simulate(tasks, config);
}

// The next event among a completion, a section end, a release and a slice
// boundary, all at time 5, and then with each removed in turn.
TEST(StreamingEngineTest, EqualTimesGoCompletionSectionEndReleaseBoundary) {
  // Periods that are not whole ms: the releases are in the heap.
  const std::vector<Task> tasks = {makeTask(1, 50.5, 50), makeTask(1, 50.5, 50)};
  StreamingState e;
  Simulation& s = e.model;
  setUpStreaming(e, tasks, runConfig(2, 3, 5, 100, SmPolicy::SmlpPolicy, Engine::Streaming));
  e.releases.clear();
  e.releases.push({5.0, 1});
  e.releases.push({5.0, 0});
  e.sectionEnds.push({5.0, 7, 3});
  e.sectionEnds.push({5.0, 9, 2});
  e.nextBoundary = 5.0;
  s.requestFifo.push_back(0);  // a boundary plays only while a request waits
  s.coreRemaining = {kInfinity, 3.0, 3.0};

  StreamingStep step = nextStreamingEvent(e, 2.0);
  EXPECT_EQ(step.kind, EventKind::JobDone);
  EXPECT_EQ(step.time, 5.0);
  EXPECT_EQ(step.core, 1u) << "lowest core among equal remaining work";

  s.coreRemaining = {kInfinity, kInfinity, kInfinity};
  step = nextStreamingEvent(e, 2.0);
  EXPECT_EQ(step.kind, EventKind::RequestDone);
  EXPECT_EQ(e.sectionEnds.top().index, 9u) << "equal section ends by release rank";

  e.sectionEnds.clear();
  step = nextStreamingEvent(e, 2.0);
  EXPECT_EQ(step.kind, EventKind::Release);
  EXPECT_EQ(e.releases.top().task, 0u) << "equal releases by task index";

  e.releases.clear();
  step = nextStreamingEvent(e, 2.0);
  EXPECT_EQ(step.kind, EventKind::SliceBoundary);
  EXPECT_EQ(step.time, 5.0);

  s.requestFifo.clear();
  EXPECT_EQ(nextStreamingEvent(e, 2.0).time, kInfinity) << "a boundary with nothing waiting";
  s.requestFifo.push_back(0);
  e.nextBoundary = -1.0;
  EXPECT_EQ(nextStreamingEvent(e, 2.0).time, kInfinity) << "nothing left";
}

TEST(StreamingEngineTest, TieRulesDecideKnownSchedules) {
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    RunConfig config;
    std::uint32_t misses;
  };
  const Case cases[] = {
      // A runs 1..5 and completes at 5, when B's second job (deadline 5.25)
      // is released: A leaves first and B runs 5..6 (a miss, like B's first
      // job). Were the release first, B would preempt A, whose completion at
      // 6 would miss 5.5 too.
      {"completion before a release at the same instant",
       {makeTask(4, 100, 5.5), makeTask(1, 5, 0.25)},
       runConfig(1, 1, 0, 10),
       2},
      // Equal deadlines 3.5 run in task order: 0..1, 1..2, 2..4, 4..5, 5..5.5;
      // the last three miss.
      {"equal deadlines in release order",
       {makeTask(1, 100, 3.5), makeTask(1, 100, 3.5), makeTask(2, 100, 3.5), makeTask(1, 100, 3.5),
        makeTask(0.5, 100, 3.5)},
       runConfig(1, 1, 0, 10),
       3},
      // Both sections take one of the two SMs, 0..1; A's job (released first)
      // takes the core at 1 and runs 0.5, B's runs 1.5..3.5 and misses 2.6.
      // In the other order both would miss.
      {"equal section ends in release order",
       {makeTask(1.5, 100, 2.6, {0, 1, 1}), makeTask(3, 100, 2.6, {0, 1, 1})},
       runConfig(2, 1, 0, 10),
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runStreamingCase(c.tasks, c.config).deadlineMisses, c.misses) << c.name;
  }
}

TEST(StreamingEngineTest, BoundariesPlayOnlyWhileARequestWaits) {
  const std::vector<Task> lockFree = {makeTask(1, 10, 10), makeTask(2, 25, 25)};
  StreamingState e;
  Simulation& s = e.model;
  setUpStreaming(e, lockFree, runConfig(1, 1, 0.5, 100, SmPolicy::SmlpPolicy, Engine::Streaming));
  runStreaming(e, lockFree);
  // Ten releases and ten completions of the first task, four and four of the
  // second; no boundary.
  EXPECT_EQ(s.eventsHandled, 28u);

  // One SM, slices of 1, two cores. At 0: A is granted 0..0.5; C and D wait.
  // C does not fit at 0.5 (ends 1.3 > 1), is granted at the boundary 1 until
  // 1.8, and D at the boundary 2. D waited 0..0.5 and 0.5..1.8 with a core
  // idle, not from 1.8 on (its deadline 7 is not later than A's 20, the
  // latest running): 1.8. Nothing
  // waits from 2.8 to 7, so those boundaries pass unplayed; at 7 C is
  // granted at once and D waits again, and the boundary at 8 (after C's
  // section, 7..7.8) grants it: 1.0.
  const std::vector<Task> locking = {makeTask(3, 20, 20, {0, 0.5}), makeTask(1, 7, 7, {0, 0.8}),
                                     makeTask(2, 7, 7, {0, 0.8})};
  const RunOutcome outcome =
      simulate(locking, runConfig(1, 2, 1, 20, SmPolicy::SmlpPolicy, Engine::Streaming));
  EXPECT_EQ(outcome.deadlineMisses, 0u);
  EXPECT_DOUBLE_EQ(outcome.worstBlocking, 1.8);
}

TEST(StreamingEngineTest, StorageDoesNotGrowWithTheHorizon) {
  const std::vector<Task> tasks = {makeTask(1, 10, 10), makeTask(2, 15, 15, {0, 1, 0.5}),
                                   makeTask(3, 35, 35)};
  StreamingState e;
  Simulation& s = e.model;
  setUpStreaming(e, tasks, runConfig(2, 2, 4, 1e4, SmPolicy::SmlpPolicy, Engine::Streaming));
  runStreaming(e, tasks);
  const std::uint64_t shortRun = heldBytes(e);
  EXPECT_LE(s.jobs.size(), tasks.size());
  StreamingState te;
  Simulation& t = te.model;
  setUpStreaming(te, tasks, runConfig(2, 2, 4, 1e6, SmPolicy::SmlpPolicy, Engine::Streaming));
  runStreaming(te, tasks);
  EXPECT_GT(t.eventsHandled, 100 * s.eventsHandled / 2);
  EXPECT_LE(t.jobs.size(), tasks.size()) << "slots are reused";
  EXPECT_EQ(heldBytes(te), shortRun);
  EXPECT_EQ(t.outcome.deadlineMisses, 0u);
}

// Twice the core's capacity: the backlog of released, never-started jobs
// grows with the horizon, the storage does not; every job released and not
// completed is counted. (A job whose section has been granted is stored
// until it completes, so the tasks have no lock request.)
TEST(StreamingEngineTest, StorageDoesNotGrowWithTheBacklogInOverload) {
  const std::vector<Task> tasks = {makeTask(7, 10, 10), makeTask(9, 15, 12), makeTask(20, 35, 35),
                                   makeTask(1, 4, 4)};
  std::uint64_t bytes[2] = {};
  RunOutcome outcomes[2];
  const double horizons[2] = {1e4, 1e6};
  for (int i = 0; i < 2; ++i) {
    StreamingState e;
    Simulation& s = e.model;
    setUpStreaming(e, tasks,
                   runConfig(2, 1, 4, horizons[i], SmPolicy::SmlpPolicy, Engine::Streaming));
    runStreaming(e, tasks);
    bytes[i] = heldBytes(e);
    outcomes[i] = s.outcome;
  }
  EXPECT_EQ(bytes[1], bytes[0]);
  const double estimate = estimateRunSize(tasks, 1, 1e6, 4, Engine::Streaming).bytes;
  EXPECT_EQ(estimateRunSize(tasks, 1, 1e4, 4, Engine::Streaming).bytes, estimate);
  EXPECT_LE(static_cast<double>(bytes[1]), estimate + fixedRunBytes(tasks.size(), 1))
      << "the run-size check counts what the run holds";
  EXPECT_GT(outcomes[1].unfinishedJobs, 50 * outcomes[0].unfinishedJobs);
  EXPECT_GT(outcomes[1].unfinishedJobs, 100000u) << "the fixture must build a backlog";
  const std::uint64_t released = countReleases(tasks[0], 1e6) + countReleases(tasks[1], 1e6) +
                                 countReleases(tasks[2], 1e6) + countReleases(tasks[3], 1e6);
  EXPECT_EQ(outcomes[1].releasedJobs, released);

  // With a lock request, jobs whose section ended wait for a core in slots
  // of their own, so in overload storage grows with the backlog.
  std::vector<Task> locking = tasks;
  locking[3] = makeTask(1, 4, 4, {0, 1, 0.5});
  StreamingState e;
  setUpStreaming(e, locking, runConfig(2, 1, 4, 1e5, SmPolicy::SmlpPolicy, Engine::Streaming));
  runStreaming(e, locking);
  EXPECT_GT(heldBytes(e), 10 * bytes[0]);
}

// One SM and sections longer than their periods: requests pile up with the
// horizon. Their jobs hold no slot while they wait (only admitted requests
// do: at most M in requestFifo, and the sections granted), so slots stay
// few and a waiting request costs a node of the waiting tree alone. A traced
// run, whose jobs hold slots from their release, gives the same outcome, in
// either job order.
TEST(StreamingEngineTest, WaitingRequestsHoldNoSlot) {
  const std::vector<Task> tasks = {makeTask(1.5, 10, 9.5, {0, 13.25}),
                                   makeTask(2.25, 20.5, 20.5, {0, 17.75}), makeTask(1, 7, 6.5)};
  const RunConfig config = runConfig(1, 2, 0, 20000, SmPolicy::SmlpPolicy, Engine::Streaming);
  StreamingState e;
  setUpStreaming(e, tasks, config);
  runStreaming(e, tasks);
  const RunOutcome untraced = e.model.outcome;
  EXPECT_GT(untraced.unfinishedJobs, 1000u) << "the fixture must pile requests up";
  EXPECT_LE(e.model.jobs.size(), 2 * tasks.size() + config.cores) << "slots are reused";
  EXPECT_LT(static_cast<double>(heldBytes(e)),
            static_cast<double>(untraced.unfinishedJobs) * (2 * sizeof(WaitingTree::Node) + 8) +
                estimateRunSize(tasks, 2, 20000, 0, Engine::Streaming).bytes);

  for (const JobOrder order : {JobOrder::Independent, JobOrder::Sequential}) {
    RunConfig ordered = config;
    ordered.jobOrder = order;
    const RunOutcome plain = simulate(tasks, ordered);
    TraceSink sink;
    startTrace(sink, 1, config.cores, config.sms, TimeGrid{}, config.horizon);
    ordered.trace = &sink;
    const RunOutcome traced = simulate(tasks, ordered);
    const std::string label(rowOfJobOrder(order).name);
    EXPECT_EQ(traced.releasedJobs, plain.releasedJobs) << label;
    EXPECT_EQ(traced.unfinishedJobs, plain.unfinishedJobs) << label;
    EXPECT_EQ(traced.deadlineMisses, plain.deadlineMisses) << label;
    EXPECT_EQ(traced.worstBlocking, plain.worstBlocking) << label;
    EXPECT_GT(plain.worstBlocking, 10.0) << label << ": requests must wait";
  }
}

// A run whose storage would pass RunConfig::memoryCeiling stops, its
// outcome saying how much it was about to hold; under the ceiling,
// or with none, it gives the outcome it always gave. Two ways to grow: lock
// requests piling up for one SM whose sections outlast the periods, and jobs
// whose sections ran piling up for one core at utilisation 1.3.
TEST(StreamingEngineTest, ARunOutgrowingItsCeilingStops) {
  const struct {
    const char* name;
    std::vector<Task> tasks;
    RunConfig config;
  } cases[] = {
      {"requests wait for the SMs",
       {makeTask(1.5, 10, 9.5, {0, 13.25}), makeTask(2.25, 20.5, 20.5, {0, 17.75}),
        makeTask(1, 7, 6.5)},
       runConfig(1, 2, 0, 400000, SmPolicy::SmlpPolicy, Engine::Streaming)},
      {"jobs wait for the core",
       {makeTask(7, 10, 10, {0, 0.1, 0.1}), makeTask(9, 15, 12, {0, 0.1, 0.1})},
       runConfig(2, 1, 5, 1000000, SmPolicy::WholePoolPolicy, Engine::Streaming)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome free = simulate(c.tasks, c.config);
    RunConfig roomy = c.config;
    roomy.memoryCeiling = std::uint64_t{1} << 30;
    const RunOutcome within = simulate(c.tasks, roomy);
    EXPECT_EQ(within.deadlineMisses, free.deadlineMisses);
    EXPECT_EQ(within.unfinishedJobs, free.unfinishedJobs);
    EXPECT_EQ(within.worstBlocking, free.worstBlocking);
    EXPECT_GT(free.unfinishedJobs, 10000u) << "the fixture must pile work up";

    RunConfig tight = c.config;
    tight.memoryCeiling = 256 << 10;
    EXPECT_EQ(within.outgrewBytes, 0u);
    const RunOutcome grown = simulate(c.tasks, tight);
    EXPECT_GT(grown.outgrewBytes, tight.memoryCeiling) << "the run did not stop";
    EXPECT_LT(grown.outgrewBytes, 4 * tight.memoryCeiling) << "stopped late";
    EXPECT_EQ(grown.sms, c.config.sms);
    EXPECT_EQ(grown.theta, c.config.theta);
  }
}

// An allowance that grants every ask up to `limit` bytes and keeps the
// largest it granted.
struct RecordingAllowance final : MemoryAllowance {
  explicit RecordingAllowance(std::uint64_t most) : limit(most) {}
  bool grow(std::uint64_t bytes) override {
    ++asks;
    if (bytes > limit) return false;
    granted = std::max(granted, bytes);
    return true;
  }
  std::uint64_t limit;
  std::uint64_t granted = 0;
  unsigned asks = 0;
};

// Every table that grows with a run's backlog asks before it grows: a run
// given a ceiling of one byte and an allowance that grants everything ends
// holding no more than it was granted, whichever table piled up (slots of
// started jobs, the started ready jobs, free slots, lock-request tables,
// waiting-tree nodes and their free list, a traced run's slot queues), and
// gives the outcome of a run without a ceiling. An allowance that stops
// granting at 1 MiB stops the run there.
TEST(StreamingEngineTest, EveryGrowingTableAsksItsAllowance) {
  const std::vector<Task> requests = {makeTask(1.5, 10, 9.5, {0, 13.25}),
                                      makeTask(2.25, 20.5, 20.5, {0, 17.75}), makeTask(1, 7, 6.5)};
  const std::vector<Task> preempted = {makeTask(7, 10, 10, {0, 0.1, 0.1}),
                                       makeTask(9, 15, 12, {0, 0.1, 0.1})};
  const std::vector<Task> plain = {makeTask(6, 10, 10), makeTask(7.5, 15, 15), makeTask(1, 3, 3)};
  RunConfig sequential = runConfig(1, 1, 0, 200000, SmPolicy::SmlpPolicy, Engine::Streaming);
  sequential.jobOrder = JobOrder::Sequential;
  const struct {
    const char* name;
    std::vector<Task> tasks;
    RunConfig config;
    bool traced;
  } cases[] = {
      {"requests wait for the SMs", requests,
       runConfig(1, 2, 0, 400000, SmPolicy::SmlpPolicy, Engine::Streaming), false},
      {"traced requests wait for the SMs", requests,
       runConfig(1, 2, 0, 40000, SmPolicy::SmlpPolicy, Engine::Streaming), true},
      {"jobs wait for the core", preempted,
       runConfig(2, 1, 5, 1000000, SmPolicy::WholePoolPolicy, Engine::Streaming), false},
      {"jobs without requests wait for the core", plain,
       runConfig(1, 1, 0, 1000000, SmPolicy::SmlpPolicy, Engine::Streaming), false},
      {"sequential jobs wait for the core", requests, sequential, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunConfig config = c.config;
    // A fresh trace for each run (a trace holds its events).
    const auto traced = [&c](RunConfig run, TraceSink& sink) {
      if (c.traced) {
        startTrace(sink, 1, run.cores, run.sms, TimeGrid{}, run.horizon);
        run.trace = &sink;
      }
      return run;
    };
    TraceSink freeSink;
    StreamingState free;
    setUpStreaming(free, c.tasks, traced(config, freeSink));
    runStreaming(free, c.tasks);
    const RunOutcome& unbounded = free.model.outcome;
    EXPECT_GT(unbounded.unfinishedJobs, 1000u) << "the fixture must pile work up";

    RecordingAllowance allowance(UINT64_MAX);
    config.memoryCeiling = 1;
    config.memoryAllowance = &allowance;
    TraceSink askedSink;
    StreamingState asked;
    setUpStreaming(asked, c.tasks, traced(config, askedSink));
    runStreaming(asked, c.tasks);
    EXPECT_EQ(asked.model.outcome.unfinishedJobs, unbounded.unfinishedJobs);
    EXPECT_EQ(asked.model.outcome.worstBlocking, unbounded.worstBlocking);
    EXPECT_GT(allowance.asks, 1u);
    // The waiting tree's two walk stacks hold one entry per level of the
    // tree, some tens; they are the only storage that grows unasked.
    const WaitingTree& tree = asked.waitingTree;
    const std::uint64_t stacks =
        (tree.walk.capacity() + tree.path.capacity()) * sizeof(std::uint32_t);
    EXPECT_LE(stacks, 1024u);
    EXPECT_LE(heldBytes(asked) - stacks, allowance.granted) << "a table grew without asking";
    EXPECT_EQ(heldBytes(asked), heldBytes(free));

    RecordingAllowance tight(1 << 20);
    config.memoryAllowance = &tight;
    TraceSink stoppedSink;
    const RunOutcome stopped = simulate(c.tasks, traced(config, stoppedSink));
    if (heldBytes(free) > tight.limit) {
      EXPECT_GT(stopped.outgrewBytes, tight.limit);
      EXPECT_LE(tight.granted, tight.limit);
    } else {
      EXPECT_EQ(stopped.outgrewBytes, 0u);
    }
  }
}

TEST(StreamingEngineTest, WorkspaceReusedAcrossEnginesGivesFreshResults) {
  const std::vector<Task> tasks = {makeTask(5, 10, 8, {0, 2, 1}), makeTask(6, 12, 12, {0, 3, 2}),
                                   makeTask(5, 14, 9)};
  const RunConfig streaming = runConfig(2, 1, 4, 500, SmPolicy::WholePoolPolicy, Engine::Streaming);
  const RunOutcome alone = simulate(tasks, streaming);
  SimulationWorkspace workspace;
  simulate(workspace, tasks, runConfig(2, 1, 4, 500, SmPolicy::WholePoolPolicy));
  const RunOutcome reused = simulate(workspace, tasks, streaming);
  EXPECT_EQ(reused.deadlineMisses, alone.deadlineMisses);
  EXPECT_EQ(reused.worstBlocking, alone.worstBlocking);
  EXPECT_GT(alone.deadlineMisses, 0u) << "the fixture must be overloaded to show anything";
}

TEST(StreamingEngineTest, RejectsRunsItCannotSimulate) {
  StreamingState e;
  const std::vector<Task> negative = {makeTask(1, -10, 10)};
  EXPECT_THROW(setUpStreaming(e, negative, runConfig(1, 1, 0, 20)), std::invalid_argument);
  const std::vector<Task> shortTable = {makeTask(1, 10, 10, {0, 1})};
  EXPECT_THROW(setUpStreaming(e, shortTable, runConfig(2, 1, 0, 20)), std::invalid_argument);
  EXPECT_THROW(setUpStreaming(e, {}, runConfig(1, 0, 0, 20)), std::invalid_argument);
}

// Random task sets without lock requests whose times are real-valued, so that
// no two deadlines are equal and no later events coincide: both engines give
// the same outcome, whatever their tie orders.
TEST(StreamingEngineTest, MatchesTheExactEngineWithoutTies) {
  RandomEngine random;
  seed(random, 77);
  int compared = 0;
  std::uint64_t misses = 0;
  for (int set = 0; set < 300; ++set) {
    const auto cores = static_cast<std::uint32_t>(uniformInt(random, 1, 4));
    const auto count = static_cast<std::uint32_t>(uniformInt(random, 1, 12));
    const double load = uniformReal(random, 0.3, 1.3) * cores;
    std::vector<Task> tasks;
    for (std::uint32_t i = 0; i < count; ++i) {
      const double period = uniformReal(random, 5, 60);
      const double cost = period * load / count * uniformReal(random, 0.5, 1.5);
      tasks.push_back(makeTask(cost, period, period * uniformReal(random, 0.6, 1.0)));
    }
    const double theta = uniformReal(random, 0.5, 9);
    const double horizon = uniformReal(random, 200, 600);
    for (const SmPolicyRow& policy : kSmPolicies) {
      const RunOutcome exact = simulate(tasks, runConfig(2, cores, theta, horizon, policy.policy));
      const RunOutcome streaming =
          simulate(tasks, runConfig(2, cores, theta, horizon, policy.policy, Engine::Streaming));
      EXPECT_EQ(streaming.deadlineMisses, exact.deadlineMisses) << "set " << set;
      EXPECT_EQ(streaming.worstBlocking, exact.worstBlocking) << "set " << set;
      misses += exact.deadlineMisses;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 300 * static_cast<int>(kSmPolicyCount));
  EXPECT_GT(misses, 100u) << "overloaded sets must be among them";
}

// Untraced runs without lock requests have loops of their own for some core
// counts; a traced run plays the general loop. Whole-number periods give
// equal deadlines and coinciding events, so every tie rule is exercised, and
// the two loops must agree on every count.
TEST(StreamingEngineTest, LoopsForEachCoreCountMatchTheGeneralLoop) {
  RandomEngine random;
  seed(random, 91);
  std::uint64_t misses = 0;
  for (const std::uint32_t cores : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
    for (int set = 0; set < 20; ++set) {
      const auto count =
          static_cast<std::uint32_t>(uniformInt(random, 1, static_cast<std::int32_t>(3 * cores)));
      const double load = uniformReal(random, 0.5, 1.2) * cores;
      std::vector<Task> tasks;
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto period = static_cast<double>(uniformInt(random, 2, 30));
        tasks.push_back(makeTask(std::max(1.0, std::round(period * load / count)), period, period));
      }
      const RunConfig config = runConfig(2, cores, 5, 400, SmPolicy::SmlpPolicy, Engine::Streaming);
      const RunOutcome untraced = simulate(tasks, config);
      TraceSink sink;
      startTrace(sink, 1, cores, 2, doubleGrid(5), 400);
      RunConfig tracedConfig = config;
      tracedConfig.trace = &sink;
      const RunOutcome traced = simulate(tasks, tracedConfig);
      const std::string label = "M " + std::to_string(cores) + " set " + std::to_string(set);
      EXPECT_EQ(untraced.deadlineMisses, traced.deadlineMisses) << label;
      EXPECT_EQ(untraced.releasedJobs, traced.releasedJobs) << label;
      EXPECT_EQ(untraced.unfinishedJobs, traced.unfinishedJobs) << label;
      misses += traced.deadlineMisses;
    }
  }
  EXPECT_GT(misses, 100u) << "overloaded sets must be among them";
}

}  // namespace

}  // namespace smsweep

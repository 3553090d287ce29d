// One simulation run on a representative task set; lock-free runs (that set
// and the README example's) against the floor of pushing and popping the same
// events through the event heap alone.
//
//   cmake -S . -B build-bench -DSMSWEEP_BUILD_BENCHMARKS=ON -DSMSWEEP_BUILD_TESTS=OFF
//   cmake --build build-bench -j && build-bench/bench/simulation_bench
//
// Counters: events/s and jobs/s of the run (one core), ns per event, bytes of
// run storage per job, and for the floor ns per heap push+pop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "sim/exact_engine.h"
#include "sim/simulation.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

constexpr double kHorizon = 100000.0;  // ms
constexpr std::uint32_t kSms = 8;
constexpr double kTheta = 5.0;

// 16 tasks, periods 10..100 ms, utilisation 0.5 per core; when `withRequests`,
// every other task issues a request whose sections fit in one slice.
std::vector<Task> representativeTasks(std::uint32_t cores, bool withRequests) {
  RandomEngine engine;
  seed(engine, 12345);
  TaskSetGenerator generator;
  generator.cores = cores;
  generator.periodMin = 10;
  generator.periodMax = 100;
  generator.taskCount = 16;
  generator.targetUtilization = 0.5;
  TaskSet set = generateTaskSet(generator, engine);
  if (withRequests) {
    for (std::size_t i = 0; i < set.tasks.size(); i += 2) {
      Task shortened;
      shortened.cost = std::min(set.tasks[i].cost, kTheta * 0.8);
      set.tasks[i].lockRequest = makeLockRequest(engine, shortened, kSms);
    }
  }
  return set.tasks;
}

RunConfig runConfig(std::uint32_t cores) {
  RunConfig config;
  config.sms = kSms;
  config.cores = cores;
  config.theta = kTheta;
  config.policy = SmPolicy::SmlpPolicy;
  config.horizon = kHorizon;
  return config;
}

void BM_Run(benchmark::State& state) {
  const auto cores = static_cast<std::uint32_t>(state.range(0));
  const bool withRequests = state.range(1) != 0;
  const std::vector<Task> tasks = representativeTasks(cores, withRequests);
  std::uint64_t events = 0;
  std::uint64_t jobs = 0;
  std::size_t bytes = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ExactState e;
    Simulation& s = e.model;
    setUpExact(e, tasks, runConfig(cores));
    runEventLoop(e);
    benchmark::DoNotOptimize(s.outcome);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    events += s.eventsHandled;
    jobs += s.jobs.size();
    bytes = (heldBytes(e)) / s.jobs.size();
  }
  state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
  state.counters["jobs/s"] = benchmark::Counter(double(jobs), benchmark::Counter::kIsRate);
  state.counters["ns/event"] = seconds * 1e9 / double(events);
  state.counters["bytes/job"] = double(bytes);
}
BENCHMARK(BM_Run)
    ->ArgNames({"M", "locks"})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond);

// The README example's task set (examples/taskset.csv) on 4 cores over its
// hyperperiod, 126000 ms, without lock requests.
std::vector<Task> exampleTasks() {
  const double table[][3] = {{2.7, 16, 16},  {4.2, 25, 25},    {6.8, 40, 40},    {8.1, 48, 44},
                             {12.7, 75, 75}, {15.3, 90, 90},   {20.4, 120, 120}, {21.2, 125, 110},
                             {10.7, 63, 63}, {17.0, 100, 100}, {34.0, 200, 200}, {4.8, 28, 28}};
  std::vector<Task> tasks;
  for (const auto& row : table) tasks.push_back({row[0], row[1], row[2], std::nullopt});
  return tasks;
}
constexpr double kExampleHorizon = 126000.0;

// What a floor run is: the representative set (with requests or not) or the
// README example's, at slice length `theta`.
struct FloorCase {
  std::vector<Task> tasks;
  RunConfig config;
};
FloorCase floorCase(std::int64_t which, std::int64_t theta) {
  if (which == 0) return {representativeTasks(4, false), runConfig(4)};
  FloorCase c{exampleTasks(), runConfig(4)};
  c.config.horizon = kExampleHorizon;
  c.config.theta = double(theta);
  c.config.thetaUnits = static_cast<std::uint64_t>(theta);
  return c;
}

// A lock-free run (range 0: 0 the representative set at Theta 5, 1 the README
// example's at Theta range 1) and the floor of its event heap: the events
// set-up pushes (same times, same order, the engine's own heap type)
// popped off one by one, nothing else. Without lock requests no event is
// pushed once the run has started, so this is exactly the run's sequence of
// heap operations; the difference of the two is what the rest of the engine
// costs.
void BM_LockFreeRun(benchmark::State& state) {
  const FloorCase c = floorCase(state.range(0), state.range(1));
  std::uint64_t jobs = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ExactState e;
    setUpExact(e, c.tasks, c.config);
    runEventLoop(e);
    benchmark::DoNotOptimize(e.model.outcome);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    jobs += e.model.jobs.size();
  }
  state.counters["ns/job"] = seconds * 1e9 / double(jobs);
}
BENCHMARK(BM_LockFreeRun)
    ->ArgNames({"example", "theta"})
    ->Args({0, 5})
    ->Args({1, 1})
    ->Args({1, 40})
    ->Unit(benchmark::kMillisecond);

void BM_HeapFloor(benchmark::State& state) {
  const FloorCase c = floorCase(state.range(0), state.range(1));
  std::vector<Event> pushes;
  std::uint32_t job = 0;
  for (const Task& task : c.tasks) {
    forEachRelease(task.period, c.config.horizon, [&](double t) {
      pushes.push_back({t, job++, EventKind::Release});
    });
  }
  forEachGridTime(sliceGrid(c.config), c.config.horizon, [&](double t) {
    pushes.push_back({t, kNone, EventKind::SliceBoundary});
  });
  std::uint64_t events = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    decltype(ExactState::eventQueue) heap;
    heap.reserve(pushes.size());
    for (const Event& e : pushes) heap.push(e);
    double sum = 0.0;
    while (!heap.empty()) {
      sum += heap.top().time;
      heap.pop();
    }
    benchmark::DoNotOptimize(sum);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    events += pushes.size();
  }
  state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
  state.counters["ns/event"] = seconds * 1e9 / double(events);
  state.counters["ns/job"] = seconds * 1e9 / double(job) / double(state.iterations());
}
BENCHMARK(BM_HeapFloor)
    ->ArgNames({"example", "theta"})
    ->Args({0, 5})
    ->Args({1, 1})
    ->Args({1, 40})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

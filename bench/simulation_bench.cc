// One simulation run on a representative task set, against the floor of
// pushing and popping the same events through the event heap alone.
//
//   cmake -S . -B build-bench -DSMSWEEP_BUILD_BENCHMARKS=ON -DSMSWEEP_BUILD_TESTS=OFF
//   cmake --build build-bench -j && build-bench/bench/simulation_bench
//
// Counters: events/s and jobs/s of the run (one core), ns per event, bytes of
// run storage per job, and for the floor ns per heap push+pop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The floor: the run's initial events (same times, same push order) pushed
// onto and popped off the event heap, nothing else.
void BM_HeapFloor(benchmark::State& state) {
  const std::vector<Task> tasks = representativeTasks(4, true);
  ExactState reference;
  setUpExact(reference, tasks, runConfig(4));
  std::vector<Event> pushes;
  std::uint32_t job = 0;
  for (const Task& task : tasks) {
    forEachRelease(task.period, kHorizon, [&](double t) {
      pushes.push_back({t, job++, EventKind::Release});
    });
  }
  forEachRelease(kTheta, kHorizon, [&](double t) {
    pushes.push_back({t, kNone, EventKind::SliceBoundary});
  });
  std::uint64_t events = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    BinaryHeap<Event, EventLater> heap;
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
}
BENCHMARK(BM_HeapFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

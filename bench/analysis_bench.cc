// Time per task set of each global-EDF test, on generated sets of the kind a
// batch draws: n = 3M tasks, periods 10..100 ms in steps of 10, normalised
// utilisation u, on M cores.
//
//   cmake -S . -B build-bench -DSMSWEEP_BUILD_BENCHMARKS=ON -DSMSWEEP_BUILD_TESTS=OFF
//   cmake --build build-bench -j && build-bench/bench/analysis_bench
//
// Arguments: the test (kAnalysisTests order), M, u in hundredths. Counter:
// the share of the sets the test accepts.

#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/global_edf.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

constexpr int kSets = 64;

std::vector<std::vector<AnalysisTask>> generatedSets(std::uint32_t cores, double utilization) {
  RandomEngine engine;
  seed(engine, 33);
  TaskSetGenerator generator;
  generator.cores = cores;
  generator.periodMin = 10;
  generator.periodMax = 100;
  generator.taskCount = 3 * cores;
  generator.targetUtilization = utilization;
  generator.periodGranularity = 10;
  std::vector<std::vector<AnalysisTask>> sets;
  for (int i = 0; i < kSets; ++i) sets.push_back(analysisTasks(generateTaskSet(generator, engine)));
  return sets;
}

void BM_Analysis(benchmark::State& state) {
  const AnalysisTest test = kAnalysisTests[state.range(0)].test;
  const auto cores = static_cast<std::uint32_t>(state.range(1));
  const auto sets = generatedSets(cores, static_cast<double>(state.range(2)) / 100.0);
  const AnalysisTest tests[] = {test};
  std::size_t next = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    const AnalysisVerdicts verdicts = analyse(sets[next], cores, tests);
    accepted += verdicts.accepted[0] ? 1 : 0;
    benchmark::DoNotOptimize(verdicts);
    next = (next + 1) % sets.size();
  }
  state.SetLabel(kAnalysisTests[state.range(0)].name);
  state.counters["accepted"] =
      static_cast<double>(accepted) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Analysis)->ArgsProduct({{0, 1, 2, 3}, {2, 4, 8}, {50, 90}});

}  // namespace

BENCHMARK_MAIN();

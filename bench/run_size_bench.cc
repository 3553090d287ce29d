// One run and the run-size estimate the program judges it by: prints the
// estimate (the engine's, with what a run holds whatever its horizon) and
// the growth of this process's peak resident memory over the run, in MiB,
// and the jobs released. Run one case per process (bench/run_size_table.sh),
// since the peak of a process only rises.
//
//   run_size_bench LOAD P ENGINE JOBS
//
// LOAD normal (utilisation 0.7 a core) or overload (1.3 a core): 20 tasks
// on M 4, periods 10 to 100 ms, implicit deadlines; P the share of tasks
// with a lock request on H 2 (Theta 5 ms); ENGINE exact or streaming; JOBS
// the jobs the horizon holds.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/engine.h"
#include "sim/simulate.h"
#include "sim/simulation.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task.h"

using namespace smsweep;

namespace {

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: run_size_bench normal|overload P exact|streaming JOBS\n");
    return 2;
  }
  const double perCore = std::string(argv[1]) == "overload" ? 1.3 : 0.7;
  const double p = std::atof(argv[2]);
  const Engine engine = std::string(argv[3]) == "streaming" ? Engine::Streaming : Engine::Exact;
  const double jobs = std::atof(argv[4]);
  constexpr std::uint32_t kCores = 4;
  constexpr std::uint32_t kSms = 2;
  constexpr std::size_t kTasks = 20;
  RandomEngine draws;
  seed(draws, 1);
  std::vector<Task> tasks;
  double perMs = 0.0;
  for (std::size_t i = 0; i < kTasks; ++i) {
    Task task;
    task.period = 10.0 + 90.0 * static_cast<double>(i) / (kTasks - 1);
    task.deadline = task.period;
    task.cost = task.period * perCore * kCores / kTasks;
    if (canonical(draws) < p) task.lockRequest = makeLockRequest(draws, task, kSms);
    perMs += 1.0 / task.period;
    tasks.push_back(task);
  }
  RunConfig config;
  config.cores = kCores;
  config.sms = kSms;
  config.theta = 5.0;
  config.horizon = jobs / perMs;
  config.engine = engine;
  const RunSize size = estimateRunSize(tasks, kCores, config.horizon, config.theta, engine);
  const double estimate = (size.bytes + fixedRunBytes(tasks.size(), kCores)) / 1048576.0;
  const double before = peakMiB();
  const RunOutcome outcome = simulate(tasks, config);
  const double peak = peakMiB() - before;
  std::printf("%.1f %.1f %llu\n", estimate, peak,
              static_cast<unsigned long long>(outcome.releasedJobs));
  return 0;
}

#include "experiment/configuration_sweep.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "experiment/make_lock_request.h"
#include "experiment/memory_budget.h"
#include "experiment/value_range.h"
#include "sim/simulate.h"
#include "workload/hyperperiod.h"

double largestUtilization(const TaskSet& taskSet) {
  double largest = 0.0;
  for (const Task& task : taskSet.tasks) largest = std::max(largest, task.cost / task.period);
  return largest;
}

double achievedUtilization(const TaskSet& taskSet, const SweepLabels& labels, std::uint32_t cores) {
  if (labels.utilization < 0 || cores == 0) return taskSet.totalUtilization;
  return taskSet.totalUtilization / static_cast<double>(cores);
}

std::vector<double> sweepThetaValues(const SweepParameters& p) {
  return thetaValues(p.thetaMin, p.thetaMax, p.thetaStep, p.thetaMinText, p.thetaMaxText,
                     p.thetaStepText);
}

std::uint64_t maximumRuns(const SweepParameters& p) {
  return 2 * smCountOf(p.hMin, p.hMax, p.hStep) * sweepThetaValues(p).size();
}

void checkSweepFits(const SweepParameters& p, std::size_t taskCount, unsigned runsAtOnce,
                    std::size_t sweepsAtOnce) {
  const double sweeps = static_cast<double>(std::max<std::size_t>(1, sweepsAtOnce));
  char what[256];
  const double thetaCount = static_cast<double>(sweepThetaValues(p).size());
  std::snprintf(what, sizeof what, "the runs of one H over %.0f Theta values", thetaCount);
  requireMemory(
      thetaCount * (sizeof(double) + 2 * (sizeof(RunConfig) + sizeof(RunOutcome))) * sweeps, what);
  // Every task may draw a request, holding a duration for 0..H SMs.
  const double tasks = static_cast<double>(taskCount);
  std::snprintf(what, sizeof what, "lock requests of %.0f tasks for up to %u SMs", tasks, p.hMax);
  requireMemory(tasks * (static_cast<double>(p.hMax) + 1) * sizeof(double) * sweeps * kHsInFlight,
                what);
  const unsigned runs = std::max(1u, runsAtOnce);
  std::snprintf(what, sizeof what, "the runs on %u cores with %.0f tasks (%u at a time)", p.cores,
                tasks, runs);
  requireMemory(fixedRunBytes(taskCount, p.cores) * runs, what);
}

namespace {

// Replaces every task's lock request for `sms` SMs and returns the longest
// duration drawn (0.0 when no task drew one). Every task takes its decision
// draw; a selected task's request draws follow it at once.
double drawLockRequests(ExperimentContext& context, std::uint32_t sms) {
  double longest = 0.0;
  for (Task& task : context.taskSet.tasks) {
    task.lockRequest.reset();
    const double decision = canonical(context.engine);
    if (context.parameters.lockProbability > decision) {
      task.lockRequest = makeLockRequest(context.engine, task, sms);
      for (const double d : task.lockRequest->durations) longest = std::max(longest, d);
    }
  }
  return longest;
}

// Why runs of `tasks` over `horizon` with slices of `theta` do not fit in
// memory when as many of them as the environment allows, at most `runsOfH`,
// run at once with `engine`; empty when they fit. Storage the workspaces already hold is
// reused by later runs and counts as available.
std::optional<std::string> memoryShortfall(const std::vector<Task>& tasks, std::uint32_t cores,
                                           double horizon, double theta, std::size_t runsOfH,
                                           const SweepEnvironment& environment,
                                           std::uint64_t heldBytes, Engine engine) {
  RunSize size = estimateRunSize(tasks, horizon, theta, engine);
  size.bytes += fixedRunBytes(tasks.size(), cores);
  unsigned atOnce = std::max(1u, environment.runsAtOnce);
  if (!environment.poolShared)
    atOnce = static_cast<unsigned>(std::min<std::size_t>(atOnce, runsOfH));
  const std::uint64_t memory =
      environment.memoryBytes ? environment.memoryBytes() : availableMemoryBytes();
  const double available = static_cast<double>(memory) + static_cast<double>(heldBytes);
  if (size.bytes * atOnce <= available * kUsableMemoryShare) return std::nullopt;
  char message[512];
  std::snprintf(message, sizeof message,
                "a run over %.0f ms holds about %.0f jobs (%.1f MiB), and %u runs at a time need "
                "more than the %.1f MiB of memory available",
                horizon, size.jobs, size.bytes / 1048576.0, atOnce, available / 1048576.0);
  return message;
}

void checkMemory(const ExperimentContext& context, const SweepLabels& labels, double horizon,
                 double theta, std::size_t runsOfH, const SweepEnvironment& environment,
                 const RunWorkspaces& workspaces) {
  const std::optional<std::string> shortfall =
      memoryShortfall(context.taskSet.tasks, context.parameters.cores, horizon, theta, runsOfH,
                      environment, workspaces.heldBytes.load(), context.parameters.engine);
  if (!shortfall) return;
  throw RunTooLarge(
      "task set " + std::to_string(labels.taskSet) + ": " + *shortfall + "; " + kMemoryAdvice,
      *shortfall);
}

bool stopRequested(const SweepEnvironment& environment) {
  return environment.stop != nullptr && environment.stop->load(std::memory_order_relaxed);
}

}  // namespace

std::optional<std::string> sweepMemoryShortfall(const TaskSet& taskSet,
                                                const SweepParameters& parameters, double horizon,
                                                const SweepEnvironment& environment) {
  const std::vector<double> thetas = sweepThetaValues(parameters);
  if (thetas.empty() || smCountOf(parameters.hMin, parameters.hMax, parameters.hStep) == 0) {
    return std::nullopt;
  }
  // Any task may draw a request at some H, and a job with one takes more room.
  std::vector<Task> tasks = taskSet.tasks;
  if (parameters.lockProbability > 0) {
    for (Task& task : tasks) task.lockRequest = LockRequest{};
  }
  const std::uint64_t held = environment.workspaces ? environment.workspaces->heldBytes.load() : 0;
  return memoryShortfall(tasks, parameters.cores, horizon, thetas.front(), 2 * thetas.size(),
                         environment, held, parameters.engine);
}

namespace {

// One H whose runs are in flight: the task set with that H's lock requests
// (the sweep thread draws the next H's meanwhile), its runs and their
// outcomes, by configuration. Written by its runs only at their own index.
struct HInFlight {
  std::uint32_t sms = 0;
  std::vector<Task> tasks;
  std::vector<RunConfig> configs;
  std::vector<RunOutcome> outcomes;
  std::vector<char> ran;  // per configuration: its run finished
  tbb::task_group runs;

  HInFlight() = default;
  HInFlight(const HInFlight&) = delete;
  HInFlight& operator=(const HInFlight&) = delete;
  // Whatever ends the sweep, no run outlives the H it reads: the runs not
  // started are cancelled and the others waited for.
  ~HInFlight() {
    runs.cancel();
    try {
      runs.wait();
    } catch (...) {
    }
  }
};

// The runs of an H: one task per run, so that a thread that steals one
// while it waits for its own sweep is held up by one run at most. Other
// threads steal the oldest tasks first: the shortest slices, which make the
// longest runs.
void startRuns(HInFlight& h, Console& console, const SweepEnvironment& environment,
               RunWorkspaces& workspaces) {
  h.outcomes.assign(h.configs.size(), RunOutcome{});
  h.ran.assign(h.configs.size(), 0);
  for (std::size_t i = 0; i < h.configs.size(); ++i) {
    h.runs.run([&h, i, &console, &environment, &workspaces] {
      // A run never waits for other tasks, so no other run can start on
      // this thread while it uses the thread's workspace.
      if (stopRequested(environment)) return;
      RunWorkspaces::Workspace& workspace = workspaces.perThread.local();
      h.outcomes[i] = simulate(workspace.simulation, h.tasks, h.configs[i], console);
      h.ran[i] = 1;
      const std::uint64_t held = heldBytes(workspace.simulation);
      if (held != workspace.heldBytes) {
        // Unsigned wrap-around adds the (possibly negative) difference.
        workspaces.heldBytes += held - workspace.heldBytes;
        workspace.heldBytes = held;
      }
      if (environment.progress) addProgress(*environment.progress);
    });
  }
}

}  // namespace

SweepSummary runSweep(ExperimentContext& context, const SweepLabels& labels, double horizon,
                      const SweepEnvironment& environment, const RowWriter& writeRow) {
  const SweepParameters& p = context.parameters;
  const double utilization =
      labels.utilization < 0 ? context.taskSet.totalUtilization : labels.utilization;
  const std::vector<double> thetas = sweepThetaValues(p);
  const std::vector<Task>& tasks = context.taskSet.tasks;
  Console& console = environment.console ? *environment.console : standardConsole();
  RunWorkspaces ownWorkspaces;
  RunWorkspaces& workspaces = environment.workspaces ? *environment.workspaces : ownWorkspaces;
  const double umax = largestUtilization(context.taskSet);
  const double usum = achievedUtilization(context.taskSet, labels, p.cores);
  SweepSummary summary;

  // Writes the rows of `h` once its runs are done; false when the sweep was
  // stopped before every run of it finished (none of its rows is written).
  const auto finishH = [&](HInFlight& h) {
    h.runs.wait();
    if (std::count(h.ran.begin(), h.ran.end(), 1) != static_cast<std::ptrdiff_t>(h.ran.size())) {
      return false;
    }
    // Rows go out in start order: by Theta, SmlpPolicy first.
    std::vector<RunOutcome>& outcomes = h.outcomes;
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const RunOutcome& a, const RunOutcome& b) {
                       if (a.theta != b.theta) return a.theta < b.theta;
                       return a.smlp > b.smlp;
                     });
    for (const RunOutcome& outcome : outcomes) {
      ResultRow row;
      row.taskSet = labels.taskSet;
      row.taskCount = static_cast<std::uint32_t>(tasks.size());
      row.utilization = utilization;
      row.periodMin = labels.periodMin;
      row.periodMax = labels.periodMax;
      row.cores = outcome.cores;
      row.sms = outcome.sms;
      row.theta = outcome.theta;
      row.smlp = outcome.smlp;
      row.worstBlocking = outcome.worstBlocking;
      row.deadlineMisses = outcome.deadlineMisses;
      row.jobColumns = p.jobColumns;
      row.releasedJobs = outcome.releasedJobs;
      row.unfinishedJobs = outcome.unfinishedJobs;
      row.largestUtilization = umax;
      row.achievedUtilization = usum;
      writeRow(row);
      ++summary.rows;
    }
    if (environment.finishedH) environment.finishedH(h.sms);
    return true;
  };

  // No barrier per H: the runs of later H values start while the last runs
  // of an H finish (kHsInFlight H values at most, the oldest first in line),
  // and an H's rows are written, in H order, once all its runs are done.
  std::deque<std::unique_ptr<HInFlight>> inFlight;
  // Writes the rows of the oldest H values in flight until at most `keep`
  // are left; false when the sweep was stopped before one of them finished.
  const auto finishUpTo = [&](std::size_t keep) {
    while (inFlight.size() > keep) {
      if (!finishH(*inFlight.front())) return false;
      inFlight.pop_front();
    }
    return true;
  };
  // H is counted, not listed: a range of 2^32 values holds no storage.
  for (std::uint64_t h = p.hMin; p.hStep > 0 && h <= p.hMax; h += p.hStep) {
    const auto sms = static_cast<std::uint32_t>(h);
    if (stopRequested(environment)) {
      summary.complete = false;
      return summary;
    }
    const double longest = drawLockRequests(context, sms);
    std::vector<double> admitted;
    for (const double theta : thetas) {
      if (!(longest > theta)) admitted.push_back(theta);
    }
    summary.skippedConfigurations += thetas.size() - admitted.size();
    if (environment.progress)
      addProgress(*environment.progress, 2 * (thetas.size() - admitted.size()));
    if (admitted.empty()) {
      // Its (empty) turn comes after the H values in flight.
      if (!finishUpTo(0)) {
        summary.complete = false;
        return summary;
      }
      if (environment.finishedH) environment.finishedH(sms);
      continue;
    }
    checkMemory(context, labels, horizon, admitted.front(), kHsInFlight * 2 * admitted.size(),
                environment, workspaces);

    auto current = std::make_unique<HInFlight>();
    current->sms = sms;
    current->tasks = tasks;
    for (const double theta : admitted) {
      for (const bool smlp : {true, false}) {
        RunConfig config;
        config.sms = sms;
        config.cores = p.cores;
        config.theta = theta;
        config.smlp = smlp;
        config.horizon = horizon;
        config.trace = environment.traces[smlp ? 1 : 0];
        config.engine = p.engine;
        current->configs.push_back(config);
      }
    }
    startRuns(*current, console, environment, workspaces);
    inFlight.push_back(std::move(current));
    if (!finishUpTo(kHsInFlight - 1)) {
      summary.complete = false;
      return summary;
    }
  }
  if (!finishUpTo(0)) summary.complete = false;
  return summary;
}

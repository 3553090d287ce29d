#include "experiment/configuration_sweep.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "experiment/make_lock_request.h"
#include "experiment/memory_budget.h"
#include "experiment/value_range.h"
#include "sim/event_loop.h"
#include "workload/hyperperiod.h"

double largestUtilization(const TaskSet& taskSet) {
  double largest = 0.0;
  for (const Task& task : taskSet.tasks) largest = std::max(largest, task.cost / task.period);
  return largest;
}

std::uint64_t maximumRuns(const SweepParameters& p) {
  return 2 * smCounts(p.hMin, p.hMax, p.hStep).size() *
         thetaValues(p.thetaMin, p.thetaMax, p.thetaStep).size();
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

void checkMemory(const ExperimentContext& context, const SweepLabels& labels, double horizon,
                 double theta, std::size_t runsOfH, const SweepEnvironment& environment,
                 const RunWorkspaces& workspaces) {
  const RunSize size = estimateRunSize(context.taskSet.tasks, horizon, theta);
  unsigned atOnce = std::max(1u, environment.runsAtOnce);
  if (!environment.poolShared) atOnce = std::min<std::size_t>(atOnce, runsOfH);
  const double available = static_cast<double>(availableMemoryBytes()) +
                           static_cast<double>(workspaces.heldBytes.load());
  if (size.bytes * atOnce <= available * 0.8) return;
  char message[512];
  std::snprintf(message, sizeof message,
                "task set %d: a run over %.0f ms holds about %.0f jobs (%.0f MiB), and %u runs at "
                "a time need more than the %.0f MiB of memory available; bound the simulated "
                "time with -horizon or lower -threads",
                labels.taskSet, horizon, size.jobs, size.bytes / 1048576.0, atOnce,
                available / 1048576.0);
  throw std::runtime_error(message);
}

}  // namespace

SweepSummary runSweep(ExperimentContext& context, const SweepLabels& labels, double horizon,
                      const SweepEnvironment& environment, const RowWriter& writeRow) {
  const SweepParameters& p = context.parameters;
  const double utilization =
      labels.utilization < 0 ? context.taskSet.totalUtilization : labels.utilization;
  const std::vector<double> thetas = thetaValues(p.thetaMin, p.thetaMax, p.thetaStep);
  const std::vector<Task>& tasks = context.taskSet.tasks;
  Console& console = environment.console ? *environment.console : standardConsole();
  RunWorkspaces ownWorkspaces;
  RunWorkspaces& workspaces = environment.workspaces ? *environment.workspaces : ownWorkspaces;
  const double umax = largestUtilization(context.taskSet);
  SweepSummary summary;

  for (const std::uint32_t sms : smCounts(p.hMin, p.hMax, p.hStep)) {
    const double longest = drawLockRequests(context, sms);
    std::vector<double> admitted;
    for (const double theta : thetas) {
      if (!(longest > theta)) admitted.push_back(theta);
    }
    summary.skippedConfigurations += thetas.size() - admitted.size();
    if (environment.progress)
      addProgress(*environment.progress, 2 * (thetas.size() - admitted.size()));
    if (admitted.empty()) continue;
    checkMemory(context, labels, horizon, admitted.front(), 2 * admitted.size(), environment,
                workspaces);

    std::vector<RunConfig> configs;
    for (const double theta : admitted) {
      for (const bool smlp : {true, false}) {
        RunConfig config;
        config.sms = sms;
        config.cores = p.cores;
        config.theta = theta;
        config.smlp = smlp;
        config.horizon = horizon;
        config.trace = environment.traces[smlp ? 1 : 0];
        configs.push_back(config);
      }
    }
    context.outcomes.clear();
    context.outcomes.reserve(configs.size());
    // One task per run, so that a thread that steals one while it waits
    // for its own sweep is held up by one run at most. Other threads steal
    // the oldest tasks first: the shortest slices, which make the longest
    // runs.
    tbb::task_group runs;
    for (const RunConfig& config : configs) {
      runs.run([&context, &tasks, &console, &environment, &workspaces, config] {
        // A run never waits for other tasks, so no other run can start on
        // this thread while it uses the thread's workspace.
        RunWorkspaces::Workspace& workspace = workspaces.perThread.local();
        deliverOutcome(context, simulate(workspace.simulation, tasks, config, console));
        const std::uint64_t held = heldBytes(workspace.simulation);
        if (held != workspace.heldBytes) {
          // Unsigned wrap-around adds the (possibly negative) difference.
          workspaces.heldBytes += held - workspace.heldBytes;
          workspace.heldBytes = held;
        }
        if (environment.progress) addProgress(*environment.progress);
      });
    }
    runs.wait();

    // Outcomes arrive in finishing order; rows go out in start order.
    std::sort(context.outcomes.begin(), context.outcomes.end(),
              [](const RunOutcome& a, const RunOutcome& b) {
                if (a.theta != b.theta) return a.theta < b.theta;
                return a.smlp > b.smlp;
              });
    for (const RunOutcome& outcome : context.outcomes) {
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
      writeRow(row);
      ++summary.rows;
    }
    context.outcomes.clear();
  }
  return summary;
}

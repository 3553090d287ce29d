#include "sweep/configuration_sweep.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "memory/memory_budget.h"
#include "memory/memory_gate.h"
#include "ranges/value_range.h"
#include "sim/simulate.h"
#include "sweep/make_lock_request.h"
#include "workload/hyperperiod.h"

namespace smsweep {

double largestUtilization(const TaskSet& taskSet) {
  double largest = 0.0;
  for (const Task& task : taskSet.tasks) largest = std::max(largest, task.cost / task.period);
  return largest;
}

double achievedUtilization(const TaskSet& taskSet, const SweepLabels& labels, std::uint32_t cores) {
  if (labels.utilization < 0 || cores == 0) return taskSet.totalUtilization;
  return taskSet.totalUtilization / static_cast<double>(cores);
}

std::vector<RangeValue> sweepThetaValues(const SweepParameters& p) {
  return thetaRangeValues(p.theta);
}

std::uint64_t maximumRuns(const SweepParameters& p) {
  return kSmPolicyCount * countOf(hRange(p)) * sweepThetaValues(p).size();
}

void checkSweepFits(const SweepParameters& p, std::size_t taskCount, unsigned runsAtOnce,
                    std::size_t sweepsAtOnce) {
  // Each sweep holds up to kHsInFlight H values at once, each with its runs'
  // configurations and outcomes and its copy of the lock requests.
  const double sweeps = static_cast<double>(std::max<std::size_t>(1, sweepsAtOnce)) *
                        static_cast<double>(kHsInFlight);
  char what[256];
  const double thetaCount = static_cast<double>(sweepThetaValues(p).size());
  std::snprintf(what, sizeof what, "the runs of one H over %.0f Theta values", thetaCount);
  requireMemory(thetaCount *
                    (sizeof(double) + kSmPolicyCount * (sizeof(RunConfig) + sizeof(RunOutcome))) *
                    sweeps,
                what);
  // Every task may draw a request, holding a duration for 0..H SMs.
  const double tasks = static_cast<double>(taskCount);
  std::snprintf(what, sizeof what, "lock requests of %.0f tasks for up to %u SMs", tasks, p.hMax);
  requireMemory(tasks * (static_cast<double>(p.hMax) + 1) * sizeof(double) * sweeps, what);
  const unsigned runs = std::max(1u, runsAtOnce);
  std::snprintf(what, sizeof what, "the runs on %u cores with %.0f tasks (%u at a time)", p.cores,
                tasks, runs);
  requireMemory(fixedRunBytes(taskCount, p.cores) * runs, what);
}

namespace {

// Replaces every task's lock request for `sms` SMs, drawn from `engine`,
// and returns the longest duration drawn (0.0 when no task drew one). Every
// task takes its decision draw; a selected task's request draws follow it
// at once.
double drawRequestsPerH(RandomEngine& engine, std::vector<Task>& tasks, double lockProbability,
                        std::uint32_t sms) {
  double longest = 0.0;
  for (Task& task : tasks) {
    task.lockRequest.reset();
    const double decision = canonical(engine);
    if (lockProbability > decision) {
      task.lockRequest = makeLockRequest(engine, task, sms);
      for (const double d : task.lockRequest->durations) longest = std::max(longest, d);
    }
  }
  return longest;
}

// As drawRequestsPerH, with the draws of RequestDraw::Common: made on a twin
// of `engine`, which is left as it is, so that every H sees the same draws.
// Every task takes its three draws, with a request or not.
double drawRequestsInCommon(const RandomEngine& engine, std::vector<Task>& tasks,
                            double lockProbability, std::uint32_t sms) {
  RandomEngine twin;
  twin.words = engine.words;
  double longest = 0.0;
  for (Task& task : tasks) {
    task.lockRequest.reset();
    const double decision = canonical(twin);
    const double sequential = uniformReal(twin, 0.0, task.cost);
    const double fraction = 1.0 - canonical(twin);
    if (lockProbability > decision) {
      task.lockRequest = lockRequestOf(sequential, blockCountOf(fraction, sms), sms);
      for (const double d : task.lockRequest->durations) longest = std::max(longest, d);
    }
  }
  return longest;
}

double drawLockRequests(RandomEngine& engine, std::vector<Task>& tasks, const SweepParameters& p,
                        std::uint32_t sms) {
  if (p.requestDraw == RequestDraw::Common) {
    return drawRequestsInCommon(engine, tasks, p.lockProbability, sms);
  }
  return drawRequestsPerH(engine, tasks, p.lockProbability, sms);
}

double drawLockRequests(ExperimentContext& context, std::uint32_t sms) {
  return drawLockRequests(context.requestEngine, context.taskSet.tasks, context.parameters, sms);
}

// Bytes a run of `tasks` on `cores` over `horizon` with slices of `theta`
// holds, with `engine`: what grows with its jobs and what it holds whatever
// the horizon.
RunSize runSize(const std::vector<Task>& tasks, std::uint32_t cores, double horizon, double theta,
                Engine engine) {
  RunSize size = estimateRunSize(tasks, cores, horizon, theta, engine);
  size.bytes += fixedRunBytes(tasks.size(), cores);
  return size;
}

// Why a run of `tasks` over `horizon` with slices of `theta` does not fit
// alone in the usable share of `memoryLimit`; empty when it fits. How many
// runs go at once plays no part: the memory gate lets fewer go.
std::optional<std::string> memoryShortfall(const std::vector<Task>& tasks, std::uint32_t cores,
                                           double horizon, double theta, std::uint64_t memoryLimit,
                                           Engine engine) {
  const RunSize size = runSize(tasks, cores, horizon, theta, engine);
  const double limit = static_cast<double>(memoryLimit);
  if (size.bytes <= usableMemory(limit)) return std::nullopt;
  char message[256];
  std::snprintf(message, sizeof message,
                "a run over %.0f ms holds about %.0f jobs (%.1f MiB), more than the ", horizon,
                size.jobs, size.bytes / 1048576.0);
  return message + describeMemoryLimit(limit);
}

std::uint64_t resolvedLimit(const SweepEnvironment& environment) {
  return environment.memoryLimit != 0 ? environment.memoryLimit : memoryLimitBytes();
}

void checkMemory(const ExperimentContext& context, const SweepLabels& labels, double horizon,
                 double theta, std::uint64_t memoryLimit) {
  const std::optional<std::string> shortfall =
      memoryShortfall(context.taskSet.tasks, context.parameters.cores, horizon, theta, memoryLimit,
                      context.parameters.engine);
  if (!shortfall) return;
  throw RunTooLarge(
      "task set " + std::to_string(labels.taskSet) + ": " + *shortfall + "; " + kMemoryAdvice,
      *shortfall);
}

// An engine that met events of a kind it does not know ignored them; the
// message names the first.
void reportUnknownEvents(Console& console, const RunOutcome& outcome) {
  if (outcome.unknownEvents == 0) return;
  consolePrint(console, "Error: Unknown event at time %f\n", outcome.firstUnknownEvent);
}

// The tasks of the largest run of the context's sweep: every task that
// draws a lock request at some H of the sweep holds one, since a job with
// one takes more room (the draws replayed on a twin of the engine, so the
// context is left as it is). A task that draws none at any H, as with a
// tiny -p, is counted without.
std::vector<Task> tasksOfLargestRun(const ExperimentContext& context) {
  const SweepParameters& p = context.parameters;
  RandomEngine engine;  // a twin, as in tasksDrawnFor
  engine.words = context.requestEngine.words;
  std::vector<Task> drawn = context.taskSet.tasks;
  std::vector<Task> tasks = context.taskSet.tasks;
  if (p.lockProbability == 0) return tasks;
  forEachCount(hRange(p), [&](std::uint32_t h) {
    drawLockRequests(engine, drawn, p, h);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (drawn[i].lockRequest) tasks[i].lockRequest = LockRequest{};
    }
  });
  return tasks;
}

bool nothingToRun(const SweepParameters& parameters, const std::vector<RangeValue>& thetas) {
  return thetas.empty() || countOf(hRange(parameters)) == 0;
}

}  // namespace

bool stopRequested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

std::vector<Task> tasksDrawnFor(const ExperimentContext& context, std::uint32_t sms) {
  const SweepParameters& p = context.parameters;
  RandomEngine engine;  // a twin: engines are not copied by accident
  engine.words = context.requestEngine.words;
  std::vector<Task> tasks = context.taskSet.tasks;
  forEachCount({p.hMin, std::min(sms, p.hMax), p.hStep},
               [&](std::uint32_t h) { drawLockRequests(engine, tasks, p, h); });
  return tasks;
}

std::uint64_t sweepRunCount(const ExperimentContext& context) {
  const SweepParameters& p = context.parameters;
  RandomEngine engine;  // a twin, as in tasksDrawnFor
  engine.words = context.requestEngine.words;
  std::vector<Task> tasks = context.taskSet.tasks;
  const std::vector<RangeValue> thetas = sweepThetaValues(p);
  std::uint64_t runs = 0;
  forEachCount(hRange(p), [&](std::uint32_t h) {
    const double longest = drawLockRequests(engine, tasks, p, h);
    // The Theta values ascend: those shorter than `longest` come first.
    const auto admitted =
        std::partition_point(thetas.begin(), thetas.end(),
                             [&](const RangeValue& theta) { return longest > theta.value; });
    runs += kSmPolicyCount * static_cast<std::uint64_t>(thetas.end() - admitted);
  });
  return runs;
}

double longestSection(const std::vector<Task>& tasks) {
  double longest = 0.0;
  for (const Task& task : tasks) {
    if (!task.lockRequest) continue;
    for (const double d : task.lockRequest->durations) longest = std::max(longest, d);
  }
  return longest;
}

double sweepRunBytes(const ExperimentContext& context, double horizon) {
  const SweepParameters& parameters = context.parameters;
  const std::vector<RangeValue> thetas = sweepThetaValues(parameters);
  if (nothingToRun(parameters, thetas)) return 0.0;
  return runSize(tasksOfLargestRun(context), parameters.cores, horizon, thetas.front().value,
                 parameters.engine)
      .bytes;
}

std::optional<std::string> sweepMemoryShortfall(const ExperimentContext& context, double horizon,
                                                const SweepEnvironment& environment) {
  const SweepParameters& parameters = context.parameters;
  const std::vector<RangeValue> thetas = sweepThetaValues(parameters);
  if (nothingToRun(parameters, thetas)) return std::nullopt;
  return memoryShortfall(tasksOfLargestRun(context), parameters.cores, horizon,
                         thetas.front().value, resolvedLimit(environment), parameters.engine);
}

void prepareWorkspaces(RunWorkspaces& workspaces, std::uint64_t memoryLimit, unsigned runsAtOnce) {
  const auto usable = static_cast<std::uint64_t>(usableMemory(static_cast<double>(memoryLimit)));
  setMemoryBudget(workspaces.gate, usable / 8 * 7);
  // Budget and kept storage add up to the usable share exactly when one run
  // goes at a time, so that a run alone may grow to it without a replay.
  workspaces.keptBytes = (usable - memoryBudget(workspaces.gate)) / std::max(1u, runsAtOnce);
  workspaces.aloneCeiling = usable;
}

namespace {

// One sweep's inputs and what it has done so far; lives on the sweep's
// thread for the length of runSweep.
struct Sweep {
  ExperimentContext& context;
  const SweepLabels& labels;
  double horizon;
  const SweepEnvironment& environment;
  const RowWriter& writeRow;
  RunWorkspaces& workspaces;
  Console& console;
  std::uint64_t memoryLimit;
  std::vector<RangeValue> thetas;
  double utilization;  // u of every row
  double umax;
  double usum;
  SweepSummary summary;
};

// The Theta values not shorter than `longest`, the longest section drawn;
// the others are counted as skipped (and are no part of the progress, which
// counts the runs made).
std::vector<RangeValue> admitThetas(Sweep& sweep, double longest) {
  std::vector<RangeValue> admitted;
  for (const RangeValue& theta : sweep.thetas) {
    if (!(longest > theta.value)) admitted.push_back(theta);
  }
  sweep.summary.skippedConfigurations += sweep.thetas.size() - admitted.size();
  return admitted;
}

// The runs of H = `sms`: for each admitted Theta, ascending, one per policy
// in kSmPolicies order, which is the order of their rows.
std::vector<RunConfig> buildRuns(const Sweep& sweep, std::uint32_t sms,
                                 const std::vector<RangeValue>& admitted) {
  const SweepParameters& p = sweep.context.parameters;
  const SweepEnvironment& environment = sweep.environment;
  std::vector<RunConfig> configs;
  for (const RangeValue& theta : admitted) {
    for (const SmPolicyRow& policy : kSmPolicies) {
      RunConfig config;
      config.sms = sms;
      config.cores = p.cores;
      config.theta = theta.value;
      if (theta.decimal && theta.decimal->units > 0) {
        config.thetaUnits = static_cast<std::uint64_t>(theta.decimal->units);
        config.thetaScale = theta.decimal->scale;
      }
      config.policy = policy.policy;
      config.horizon = sweep.horizon;
      if (sms == environment.tracedSms && theta.value == environment.tracedTheta) {
        config.trace = environment.traces[indexOf(policy.policy)];
      }
      config.engine = p.engine;
      config.taskTallies = p.taskStats;
      config.jobOrder = p.jobOrder;
      configs.push_back(config);
    }
  }
  return configs;
}

// One H whose runs are in flight: the task set with that H's lock requests
// (the sweep thread draws the next H's meanwhile), its runs and their
// outcomes, by run (the order of buildRuns, which is the order of their
// rows). Its runs write only their own entries.
struct HInFlight {
  std::uint32_t sms = 0;
  std::vector<Task> tasks;
  std::vector<RunConfig> configs;
  std::vector<RunOutcome> outcomes;
  std::vector<char> ran;  // per run: it finished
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

// What a run that grows asks of the memory gate (RunConfig::memoryAllowance):
// its workspace keeps up to keptBytes outside the gate, and what it holds
// beyond them it takes from the gate beside the other runs. A run never
// grows past the usable share of the limit (aloneCeiling), alone or not:
// refused for that, it outgrew the limit; refused because the others hold
// the rest, it is crowded out and is played again alone.
struct GateAllowance final : MemoryAllowance {
  GateAllowance(MemoryHold& h, const RunWorkspaces& w) : hold(h), workspaces(w) {}
  bool grow(std::uint64_t bytes) override {
    if (bytes > workspaces.aloneCeiling) return false;
    const std::uint64_t fromGate = bytes > workspaces.keptBytes ? bytes - workspaces.keptBytes : 0;
    crowded = !growMemory(hold.gate, hold.bytes, fromGate);
    return !crowded;
  }
  MemoryHold& hold;
  const RunWorkspaces& workspaces;
  bool crowded = false;
};

// Run i of `h` beside the others, taking `bytes` of the gate to start with,
// in this thread's workspace. False when it was not played (the stop flag)
// or must be played again alone: crowded out, or outgrown in a workspace an
// earlier run had used, whose storage is no part of what the run needs.
bool playBeside(HInFlight& h, std::size_t i, RunWorkspaces& workspaces, std::uint64_t bytes,
                const SweepEnvironment& environment) {
  MemoryHold hold(workspaces.gate, bytes);
  if (stopRequested(environment.stop)) return false;
  if (environment.runStarting) environment.runStarting(h.sms);
  RunWorkspaces::Workspace& workspace = workspaces.perThread.local();
  const bool fresh = !workspace.simulation;
  if (fresh) workspace.simulation = std::make_unique<SimulationWorkspace>();
  workspace.tasks = h.tasks;  // storage kept from run to run
  GateAllowance allowance(hold, workspaces);
  RunConfig config = h.configs[i];
  config.memoryCeiling = std::min(bytes + workspaces.keptBytes, workspaces.aloneCeiling);
  config.memoryAllowance = &allowance;
  h.outcomes[i] = simulate(*workspace.simulation, workspace.tasks, config);
  if (heldBytes(*workspace.simulation) > workspaces.keptBytes) workspace.simulation.reset();
  return h.outcomes[i].outgrewBytes == 0 || (fresh && !allowance.crowded);
}

// Run i of `h` with no other run in flight and no storage kept by any
// thread, in a workspace of its own, up to the usable share of the limit:
// what it holds, and where it outgrows the limit, are those of a run
// alone, whatever the threads.
void playAlone(HInFlight& h, std::size_t i, RunWorkspaces& workspaces,
               const SweepEnvironment& environment) {
  const AloneHold hold(workspaces.gate);
  if (stopRequested(environment.stop)) return;
  // No other run holds the gate, so no other thread touches its workspace.
  for (RunWorkspaces::Workspace& kept : workspaces.perThread) kept.simulation.reset();
  SimulationWorkspace own;
  RunConfig config = h.configs[i];
  config.memoryCeiling = workspaces.aloneCeiling;
  h.outcomes[i] = simulate(own, h.tasks, config);
  h.ran[i] = 1;
}

// Starts the runs of `h` on the calling thread's task arena, without
// waiting for them.
void startRuns(Sweep& sweep, HInFlight& h) {
  const SweepEnvironment& environment = sweep.environment;
  RunWorkspaces& workspaces = sweep.workspaces;
  h.outcomes.assign(h.configs.size(), RunOutcome{});
  h.ran.assign(h.configs.size(), 0);
  // One task per run, so that a thread that steals one while it waits for
  // its own sweep is held up by one run at most. Other threads steal the
  // oldest tasks first: the shortest slices, which make the longest runs.
  for (std::size_t i = 0; i < h.configs.size(); ++i) {
    const RunConfig& config = h.configs[i];
    const auto bytes = static_cast<std::uint64_t>(
        runSize(h.tasks, config.cores, sweep.horizon, config.theta, config.engine).bytes);
    h.runs.run([&h, i, &environment, &workspaces, bytes] {
      // A run never waits for other tasks, so no other run can start on
      // this thread while it uses the thread's workspace. It may wait for
      // memory, which only runs that have started hold.
      if (stopRequested(environment.stop)) return;
      if (playBeside(h, i, workspaces, bytes, environment)) {
        h.ran[i] = 1;
      } else if (h.outcomes[i].outgrewBytes != 0) {
        playAlone(h, i, workspaces, environment);
      }
      if (h.ran[i] && environment.progress) {
        Progress& progress = *environment.progress;
        addProgress(progress, countsJobs(progress) ? h.outcomes[i].releasedJobs : 1);
      }
    });
  }
}

ResultRow resultRow(const Sweep& sweep, const RunOutcome& outcome, const std::vector<Task>& tasks) {
  ResultRow row;
  row.taskSet = sweep.labels.taskSet;
  row.taskCount = static_cast<std::uint32_t>(sweep.context.taskSet.tasks.size());
  row.utilization = sweep.utilization;
  row.periodMin = sweep.labels.periodMin;
  row.periodMax = sweep.labels.periodMax;
  row.cores = outcome.cores;
  row.sms = outcome.sms;
  row.theta = outcome.theta;
  row.policy = outcome.policy;
  row.worstBlocking = outcome.worstBlocking;
  row.deadlineMisses = outcome.deadlineMisses;
  row.columns = sweep.context.parameters.columns;
  row.releasedJobs = outcome.releasedJobs;
  row.unfinishedJobs = outcome.unfinishedJobs;
  row.largestUtilization = sweep.umax;
  row.achievedUtilization = sweep.usum;
  if (sweep.context.parameters.taskStats) {
    row.tasks = &outcome.tasks;
    row.simulatedTasks = &tasks;
  }
  return row;
}

// A streaming run that outgrew its ceiling makes its task set too large for
// the limit, as the check before the sweep would have said had it known:
// its jobs or its lock requests piled up faster than the cores or the
// slices served them.
[[noreturn]] void throwOutgrown(const Sweep& sweep, const RunOutcome& grown) {
  char figures[256];
  std::snprintf(figures, sizeof figures,
                "a run at H %u, Theta %g grows past %.1f MiB (its jobs wait for the cores, or its "
                "lock requests for the SMs, faster than they are served), more than the ",
                grown.sms, grown.theta, static_cast<double>(grown.outgrewBytes) / 1048576.0);
  const std::string shortfall =
      figures + describeMemoryLimit(static_cast<double>(sweep.memoryLimit));
  throw RunTooLarge(
      "task set " + std::to_string(sweep.labels.taskSet) + ": " + shortfall + "; " + kMemoryAdvice,
      shortfall);
}

// Waits for the runs of `h` and writes their rows in start order (Theta
// ascending, then the policies in kSmPolicies order). False when the stop
// flag kept one of them from starting: then no row of the H is written.
// Throws RunTooLarge for the first run, in start order, that outgrew its
// memory ceiling.
bool finishH(Sweep& sweep, HInFlight& h) {
  h.runs.wait();
  for (std::size_t i = 0; i < h.outcomes.size(); ++i) {
    if (h.ran[i] && h.outcomes[i].outgrewBytes != 0) throwOutgrown(sweep, h.outcomes[i]);
  }
  if (std::count(h.ran.begin(), h.ran.end(), 1) != static_cast<std::ptrdiff_t>(h.ran.size())) {
    return false;
  }
  for (const RunOutcome& outcome : h.outcomes) {
    reportUnknownEvents(sweep.console, outcome);
    sweep.writeRow(resultRow(sweep, outcome, h.tasks));
    ++sweep.summary.rows;
  }
  if (sweep.environment.finishedH) sweep.environment.finishedH(h.sms);
  return true;
}

// No barrier per H: the runs of later H values start while the last runs of
// an H finish, kHsInFlight H values at most, the oldest first in line; an
// H's rows are written, in H order, once all its runs are done.
using InFlight = std::deque<std::unique_ptr<HInFlight>>;

// Writes the rows of the oldest H values in flight until at most `keep` are
// left. False when the stop flag ended one of them.
bool finishUpTo(Sweep& sweep, InFlight& inFlight, std::size_t keep) {
  while (inFlight.size() > keep) {
    if (!finishH(sweep, *inFlight.front())) return false;
    inFlight.pop_front();
  }
  return true;
}

// Once the stop flag ended the sweep: passes the rows of every H in flight
// whose runs all finished to keptRow and keptH, waiting for their runs.
void keepFinishedHs(Sweep& sweep, InFlight& inFlight) {
  const SweepEnvironment& environment = sweep.environment;
  if (!environment.keptRow) return;
  for (const std::unique_ptr<HInFlight>& h : inFlight) {
    h->runs.wait();
    const bool whole = std::all_of(h->ran.begin(), h->ran.end(), [](char ran) { return ran; });
    if (!whole) continue;
    const bool grown = std::any_of(h->outcomes.begin(), h->outcomes.end(),
                                   [](const RunOutcome& outcome) { return outcome.outgrewBytes; });
    if (grown) continue;
    for (const RunOutcome& outcome : h->outcomes) {
      environment.keptRow(resultRow(sweep, outcome, h->tasks));
    }
    if (environment.keptH) environment.keptH(h->sms);
  }
}

// Draws the requests of H = `sms` and starts the runs of its admitted Theta
// values; an H with none has its turn after those in flight, and so has one
// an earlier run finished (resumedH), whose rows then count as written and
// whose runs as done. False when the stop flag ended an H.
bool sweepOneH(Sweep& sweep, InFlight& inFlight, std::uint32_t sms) {
  const std::vector<RangeValue> admitted = admitThetas(sweep, drawLockRequests(sweep.context, sms));
  const SweepEnvironment& environment = sweep.environment;
  if (environment.resumedH) {
    if (const std::optional<std::uint64_t> rows = environment.resumedH(sms)) {
      if (!finishUpTo(sweep, inFlight, 0)) return false;
      sweep.summary.rows += *rows;
      if (environment.writeResumedH) environment.writeResumedH(sms);
      if (environment.progress && !countsJobs(*environment.progress)) {
        addProgress(*environment.progress, admitted.size() * kSmPolicyCount);
      }
      if (environment.finishedH) environment.finishedH(sms);
      return true;
    }
  }
  if (admitted.empty()) {
    if (!finishUpTo(sweep, inFlight, 0)) return false;
    if (sweep.environment.finishedH) sweep.environment.finishedH(sms);
    return true;
  }
  checkMemory(sweep.context, sweep.labels, sweep.horizon, admitted.front().value,
              sweep.memoryLimit);
  auto h = std::make_unique<HInFlight>();
  h->sms = sms;
  h->tasks = sweep.context.taskSet.tasks;
  h->configs = buildRuns(sweep, sms, admitted);
  startRuns(sweep, *h);
  inFlight.push_back(std::move(h));
  return finishUpTo(sweep, inFlight, kHsInFlight - 1);
}

}  // namespace

SweepSummary runSweep(ExperimentContext& context, const SweepLabels& labels, double horizon,
                      const SweepEnvironment& environment, const RowWriter& writeRow) {
  const SweepParameters& p = context.parameters;
  const std::uint64_t memoryLimit = resolvedLimit(environment);
  RunWorkspaces ownWorkspaces;
  if (!environment.workspaces) {
    prepareWorkspaces(ownWorkspaces, memoryLimit, environment.runsAtOnce);
  }
  Sweep sweep{context,
              labels,
              horizon,
              environment,
              writeRow,
              environment.workspaces ? *environment.workspaces : ownWorkspaces,
              environment.console ? *environment.console : standardConsole(),
              memoryLimit,
              sweepThetaValues(p),
              labels.utilization < 0 ? context.taskSet.totalUtilization : labels.utilization,
              largestUtilization(context.taskSet),
              achievedUtilization(context.taskSet, labels, p.cores),
              SweepSummary{}};
  InFlight inFlight;
  // H is counted, not listed: a range of 2^32 values holds no storage.
  const bool walked = forEachCount(hRange(p), [&](std::uint32_t h) {
    return !stopRequested(environment.stop) && sweepOneH(sweep, inFlight, h);
  });
  if (!walked) {
    sweep.summary.complete = false;
    keepFinishedHs(sweep, inFlight);
    return sweep.summary;
  }
  if (!finishUpTo(sweep, inFlight, 0)) {
    sweep.summary.complete = false;
    keepFinishedHs(sweep, inFlight);
  }
  return sweep.summary;
}

}  // namespace smsweep

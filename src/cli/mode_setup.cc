/*
 * Turns checked options into the settings of a batch, a single task set or a sweep, and runs the
 * batch or sweep inside a thread arena with its progress counted. For a sweep, prepareSweep fills
 * a SweepRun, prepareTrace and refuseTraceTooLarge follow when a trace is wanted, and executeSweep
 * then runs it; each reads what the earlier ones left in the run. batchSettings also serves the
 * lookup of a single place in a batch, so both work from the same settings. Refusals of a place or
 * a traced configuration come back as text, while input that cannot be simulated or does not fit
 * is thrown.
 */
#include "cli/mode_setup.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "analysis/global_edf.h"
#include "batch/batch_task_set.h"
#include "cli/option_settings.h"
#include "cli/worker_threads.h"
#include "memory/memory_budget.h"
#include "output/progress.h"
#include "ranges/value_range.h"
#include "workload/hyperperiod.h"

namespace smsweep {

TaskSetGenerator checkedGenerator(const ProgramOptions& options) {
  // Checked before the generator is handed out, so a task count that is too large is refused
  // before any task is drawn.
  requireMemory(generationBytes(options.numTasks, generatorKind(options)),
                "generating " + std::to_string(options.numTasks) + " tasks");
  return TaskSetGenerator{
      .cores = options.cores,
      .periodMin = options.periodMin,
      .periodMax = options.periodMax,
      .taskCount = options.numTasks,
      .targetUtilization = options.targetUtilization,
      .kind = generatorKind(options),
      .periodGranularity = options.periodGranularity.value_or(1),
  };
}

BatchSettings batchSettings(const ProgramOptions& options) {
  BatchSettings settings;
  settings.periodMinSet = options.periodMinSet;
  settings.periodMaxSet = options.periodMaxSet;
  settings.utilization = {options.utilMin, options.utilMax, options.utilStep};
  settings.coresMin = options.coresMin;
  settings.coresMax = options.coresMax;
  settings.coresStep = options.coresStep;
  settings.sweep = sweepParameters(options);  // its core count is set per M
  settings.numTasks = options.numTasks;
  settings.taskCount = taskCountDraw(options);
  settings.taskSetCount = options.taskSetCount;
  // The seed must already be resolved: value() throws std::bad_optional_access when the options
  // have none.
  settings.baseSeed = options.seed.value();
  settings.horizon = options.horizon;
  settings.generator = generatorKind(options);
  settings.periodGranularity = options.periodGranularity.value_or(1);
  if (options.analysis) settings.analysis = parseAnalysisTests(*options.analysis);
  if (options.shard) {
    settings.shard = *options.shard;
    // Cut last, because batchShardRange takes the settings themselves and needs the ranges, counts
    // and shard assigned above.
    settings.shardRange = batchShardRange(settings);
  }
  return settings;
}

std::optional<std::string> placeRefusal(const ProgramOptions& options) {
  if (!options.place) return std::nullopt;
  // The result holds either a refusal text or the place found; only the text matters here, and
  // generateModeTaskSet repeats the lookup for the place itself.
  const auto located = locateTaskSet(batchSettings(options), *options.place);
  if (const auto* refusal = std::get_if<std::string>(&located)) return *refusal;
  return std::nullopt;
}

GeneratedTaskSet generateModeTaskSet(const ProgramOptions& options, std::uint32_t seedValue) {
  if (!options.place) {
    const TaskSetGenerator generator = checkedGenerator(options);
    // A new engine for each call, so the task set depends on the options and seedValue alone and
    // not on earlier draws.
    RandomEngine engine;
    seed(engine, seedValue);
    return {generateTaskSet(generator, engine), generator.cores, generator.targetUtilization};
  }
  BatchSettings settings = batchSettings(options);
  settings.baseSeed = seedValue;
  // std::get throws std::bad_variant_access if the lookup gave a refusal, which is why
  // placeRefusal has to pass first. The cores, utilization and task count then come from the group
  // found, not from -m, -u and -n.
  const PlacedTaskSet placed = std::get<PlacedTaskSet>(locateTaskSet(settings, *options.place));
  const BatchGroup& group = placed.group;
  requireMemory(generationBytes(group.taskCount, settings.generator),
                "generating " + std::to_string(group.taskCount) + " tasks");
  return {generateBatchTaskSet(settings, group, placed.k), group.first.cores, group.utilization};
}

std::optional<SweepWork> batchWorkEstimate(const BatchSettings& settings) {
  const GroupRange range = batchShardRange(settings);
  // Tested before rangeSweepWork, whose cost grows with the number of groups; the caller gets no
  // estimate instead of a long wait.
  if (range.last - range.first > kMostGroupsCutByWork) return std::nullopt;
  return rangeSweepWork(settings, range);
}

BatchOutcome executeBatch(const BatchSettings& settings, BatchEnvironment& environment,
                          std::FILE* progressErr) {
  Progress progress;
  if (progressErr != nullptr) showProgressOn(progress, *environment.console, progressErr);
  // With an estimate the progress is started with the expected jobs as well as the number of task
  // sets; a zero estimate leaves the task sets alone to count.
  if (environment.estimatedJobs > 0) {
    startWorkProgress(progress, environment.estimatedJobs, "task sets", batchTaskSets(settings));
  } else {
    startProgress(progress, "task sets", batchTaskSets(settings));
  }
  // Points at a local of this function while the environment belongs to the caller, so it is
  // cleared again before returning.
  environment.progress = &progress;
  tbb::task_arena arena(static_cast<int>(environment.threads));
  BatchOutcome outcome;
  {
    // The inner block ends the progress line before the outcome is returned, and its destructor
    // also runs when runBatch throws.
    ProgressLine line{progress};
    // execute returns only once the lambda has finished, so capturing the locals by reference is
    // sound; the arena bounds how many threads work on the batch.
    arena.execute([&] { outcome = runBatch(settings, environment); });
  }
  environment.progress = nullptr;
  return outcome;
}

void prepareSweep(SweepRun& run, const ProgramOptions& options, const std::string& name,
                  const std::function<void(TaskSet&)>& load,
                  const std::function<void(const std::string&)>& warn) {
  run.parameters = sweepParameters(options);
  run.seed = options.seed.value();
  // Made with an empty task set, which load fills in place below; whatever depends on the tasks
  // has to come after that call.
  run.context = makeExperimentContext(TaskSet{}, run.parameters, run.seed);
  run.threads = workerThreads(options);
  run.environment.console = &run.console;
  run.environment.runsAtOnce = run.threads;
  // Read once and kept in the environment, so the workspaces and the later shortfall check go by
  // the same limit.
  run.environment.memoryLimit = memoryLimitBytes();
  prepareWorkspaces(run.workspaces, run.environment.memoryLimit, run.threads);
  run.environment.workspaces = &run.workspaces;

  ExperimentContext& context = *run.context;
  load(context.taskSet);
  const EngineRow& engine = rowOf(run.parameters.engine);
  // The engine's row decides how the simulated time follows from the hyperperiod and -horizon; no
  // value means this engine cannot simulate the whole hyperperiod and no bound was given.
  const std::optional<double> horizon = engine.horizon(context.taskSet, options.horizon);
  if (!horizon) {
    throw std::invalid_argument("the hyperperiod of " + name + " " +
                                engine.beyondWhole(context.taskSet) +
                                "; bound the simulated time with -horizon MS");
  }
  run.horizon = *horizon;
  if (hasFractionalPeriod(context.taskSet)) {
    // to_chars writes no terminator, so one byte is held back for it. The shortest text that reads
    // back as the same double takes at most 24 characters.
    char used[32];
    *std::to_chars(used, used + sizeof used - 1, *horizon).ptr = '\0';
    warn("Warning: " + name +
         " has periods that are not whole ms; the hyperperiod is taken over their integer "
         "parts, and every run simulates " +
         used + " ms\n");
  }
  checkSweepFits(run.parameters, context.taskSet.tasks.size(), run.threads, 1);
  // Needs the loaded tasks and the final horizon, so it comes last; the text returned says what is
  // short, and the task set's name and the advice are added here.
  const std::optional<std::string> shortfall =
      sweepMemoryShortfall(context, *horizon, run.environment);
  if (shortfall) throw MemoryRefusal(name + ": " + *shortfall + "; " + kMemoryAdvice);
}

std::map<std::string, std::uint64_t> sweepSkips(const SweepSummary& summary) {
  std::map<std::string, std::uint64_t> skips;
  if (summary.skippedConfigurations > 0) {
    skips
        ["(H, Theta) configurations with Theta shorter than the longest critical section "
         "drawn"] = summary.skippedConfigurations;
  }
  return skips;
}

SweepSummary executeSweep(SweepRun& run, std::FILE* progressErr, const RowWriter& writeRow) {
  Progress progress;
  if (progressErr != nullptr) showProgressOn(progress, run.console, progressErr);
  // The runs it makes: Theta values shorter than a section drawn are no run,
  // and count neither as done nor as left.
  startProgress(progress, "runs", sweepRunCount(*run.context));
  run.environment.progress = &progress;
  tbb::task_arena arena(static_cast<int>(run.threads));
  SweepSummary summary;
  {
    ProgressLine line{progress};
    arena.execute([&] {
      summary = runSweep(*run.context, SweepLabels{}, run.horizon, run.environment, writeRow);
    });
  }
  run.environment.progress = nullptr;
  return summary;
}

namespace {

TracedConfiguration tracedConfiguration(const ProgramOptions& options) {
  // Both options must be given for either to count. Otherwise the lowest H and lowest Theta are
  // taken, which in a sweep of one configuration are its only ones.
  if (options.traceH && options.traceTheta) return {*options.traceH, *options.traceTheta};
  return {options.hMin, options.thetaMin};
}

// Why the sweep of `run` does not run its traced configuration, as a usage
// message: it lies outside the ranges, or its Theta is skipped at its H
// (shorter than the longest critical section of run.drawn, which depends on
// the seed); empty when the sweep runs it.
std::optional<std::string> traceRefusal(const SweepRun& run) {
  const TracedConfiguration& traced = run.traced;
  const SweepParameters& p = run.context->parameters;
  char message[512];
  if (!holds(hRange(p), traced.sms)) {
    std::snprintf(message, sizeof message,
                  "Trace H %u is not an H of the sweep (Hmin %u to Hmax %u in steps of %u)\n",
                  traced.sms, p.hMin, p.hMax, p.hStep);
    return message;
  }
  // Compared as exact doubles with the values the sweep itself steps through, so a Theta that is
  // merely close to one of them is refused.
  const std::vector<RangeValue> thetas = sweepThetaValues(p);
  if (std::none_of(thetas.begin(), thetas.end(),
                   [&](const RangeValue& theta) { return theta.value == traced.theta.value; })) {
    std::snprintf(
        message, sizeof message,
        "Trace Theta %s is not a Theta of the sweep (Tmin %s to Tmax %s in steps of %s)\n",
        typedText(traced.theta).c_str(), typedText(p.theta.min).c_str(),
        typedText(p.theta.max).c_str(), typedText(p.theta.step).c_str());
    return message;
  }
  const double longest = longestSection(run.drawn);
  // A section as long as Theta still fits: with Theta 5 a longest section of 5 runs, while 5.001
  // is refused.
  if (!(longest > traced.theta.value)) return std::nullopt;
  // %.17g shows the section's exact double, so one barely longer than Theta does not print as
  // equal to it.
  std::snprintf(message, sizeof message,
                "Trace Theta %s ms is skipped at H %u with seed %u: it is shorter than the "
                "longest critical section drawn for that H, %.17g ms\n",
                typedText(traced.theta).c_str(), traced.sms, run.seed, longest);
  return message;
}

}  // namespace

std::optional<std::string> prepareTrace(SweepRun& run, const ProgramOptions& options) {
  run.traced = tracedConfiguration(options);
  // Drawn for the traced H before the refusal is decided, because traceRefusal measures the
  // longest section of these tasks. The sinks are attached only after it passes, so a refused
  // trace leaves the environment without them.
  run.drawn = tasksDrawnFor(*run.context, run.traced.sms);
  if (std::optional<std::string> refusal = traceRefusal(run)) return refusal;
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) run.environment.traces[i] = &run.traces[i];
  run.environment.tracedSms = run.traced.sms;
  run.environment.tracedTheta = run.traced.theta.value;
  return std::nullopt;
}

void refuseTraceTooLarge(const ProgramOptions& options, const SweepRun& run) {
  const std::uint32_t limit = options.traceLimit.value_or(kDefaultTraceLimit);
  // Reads the tasks prepareTrace drew, so that call must come first. The limit is multiplied as a
  // double: 4096 MiB is 2^32 bytes, which would wrap to 0 in 32 bits. An estimate equal to the
  // limit passes.
  const double bytes = estimateTraceBytes(run.drawn, run.horizon, run.traced.theta.value);
  if (bytes <= static_cast<double>(limit) * 1048576.0) return;
  char message[256];
  std::snprintf(message, sizeof message,
                "the trace of both runs over %.0f ms would take about %.0f MiB, more than the "
                "%u MiB of -traceLimit; bound the simulated time with -horizon or raise "
                "-traceLimit",
                run.horizon, bytes / 1048576.0, limit);
  throw std::runtime_error(message);
}

std::string missingTraceReason(const SweepRun& run) {
  bool finished = true;
  // One unfinished sink is enough to give a reason, since the trace needs the run of every policy.
  for (const TraceSink& trace : run.traces) finished = finished && trace.finished;
  if (finished) return {};
  return "the runs of H " + std::to_string(run.traced.sms) + ", Theta " +
         typedText(run.traced.theta) + " did not all run";
}

TraceHeader sweepTraceHeader(const SweepRun& run) {
  TraceHeader header;
  header.cores = run.parameters.cores;
  header.sms = run.traced.sms;
  header.theta = run.traced.theta.value;
  // The horizon prepareSweep settled on, which is set even when -horizon was absent.
  header.horizon = run.horizon;
  header.seed = run.seed;
  header.sequential = run.parameters.jobOrder == JobOrder::Sequential;
  return header;
}

std::vector<const TraceSink*> tracedRuns(const SweepRun& run) {
  std::vector<const TraceSink*> runs;
  // Pointers into run.traces, so they are valid only as long as the run is.
  for (const TraceSink& trace : run.traces) runs.push_back(&trace);
  return runs;
}

}  // namespace smsweep

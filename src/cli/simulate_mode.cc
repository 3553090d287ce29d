#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/interrupts.h"
#include "cli/mode_support.h"
#include "cli/run_provenance.h"
#include "cli/runners.h"
#include "experiment/configuration_sweep.h"
#include "experiment/experiment_context.h"
#include "experiment/memory_budget.h"
#include "experiment/progress.h"
#include "experiment/results_file.h"
#include "experiment/trace_file.h"
#include "experiment/work_estimate.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace {

// The runs of a traced sweep, one per policy, indexed as kSmPolicies.
using PolicyTraces = std::array<TraceSink, kSmPolicyCount>;

// Why the task set at `path` cannot be simulated whole.
std::string tooLongMessage(const TaskSet& taskSet, const std::string& path, bool streaming) {
  const std::string start = "the hyperperiod of " + path + " " + describeHyperperiod(taskSet);
  const std::string bound = "; bound the simulated time with -horizon MS";
  const std::optional<std::uint64_t> hyper = hyperperiod(taskSet);
  if (!streaming || !hyper) {
    return start + ", longer than the 2147483647 ms a run simulates whole" + bound;
  }
  char jobs[64];
  std::snprintf(jobs, sizeof jobs, "%.0f", jobsWithin(taskSet, static_cast<double>(*hyper)));
  return start + " and holds " + jobs +
         " jobs, more than the 1099511627776 (2^40) a streaming run simulates whole" + bound;
}

// Throws std::invalid_argument when `tracePath` names the same existing
// file as `other` (same device and inode), which writing the trace would
// destroy.
void refuseTraceOver(const std::string& tracePath, const std::string& other, const char* what) {
  if (!namesSameFile(tracePath, other)) return;
  throw std::invalid_argument("the trace file " + tracePath + " is the " + what + " " + other);
}

// The H and Theta whose runs -trace records: -traceH and -traceTheta, else
// the one H and Theta of the sweep. `thetaText` is the Theta as typed.
struct TracedConfiguration {
  std::uint32_t sms = 0;
  double theta = 0.0;
  std::string thetaText;
};

TracedConfiguration tracedConfiguration(const ProgramOptions& options) {
  if (options.traceH && options.traceTheta) {
    return {*options.traceH, *options.traceTheta, options.traceThetaText};
  }
  return {options.hMin, options.thetaMin, options.thetaMinText};
}

std::string typed(const std::string& text, double value) {
  if (!text.empty()) return text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// Why the sweep of `context` with `seed` does not run `traced`, as a usage
// message: it lies outside the ranges, or its Theta is skipped at its H
// (shorter than the longest critical section of `drawn`, the tasks with the
// requests drawn for that H, which depend on the seed); empty when the
// sweep runs it.
std::optional<std::string> traceRefusal(const TracedConfiguration& traced,
                                        const ProgramOptions& options,
                                        const ExperimentContext& context, std::uint32_t seed,
                                        const std::vector<Task>& drawn) {
  const SweepParameters& p = context.parameters;
  char message[512];
  if (traced.sms < p.hMin || traced.sms > p.hMax || (traced.sms - p.hMin) % p.hStep != 0) {
    std::snprintf(message, sizeof message,
                  "Trace H %u is not an H of the sweep (Hmin %u to Hmax %u in steps of %u)\n",
                  traced.sms, p.hMin, p.hMax, p.hStep);
    return message;
  }
  const std::vector<RangeValue> thetas = sweepThetaValues(p);
  if (std::none_of(thetas.begin(), thetas.end(),
                   [&traced](const RangeValue& theta) { return theta.value == traced.theta; })) {
    std::snprintf(
        message, sizeof message,
        "Trace Theta %s is not a Theta of the sweep (Tmin %s to Tmax %s in steps of %s)\n",
        typed(traced.thetaText, traced.theta).c_str(),
        typed(options.thetaMinText, p.thetaMin).c_str(),
        typed(options.thetaMaxText, p.thetaMax).c_str(),
        typed(options.thetaStepText, p.thetaStep).c_str());
    return message;
  }
  const double longest = longestSection(drawn);
  if (!(longest > traced.theta)) return std::nullopt;
  std::snprintf(message, sizeof message,
                "Trace Theta %s ms is skipped at H %u with seed %u: it is shorter than the "
                "longest critical section drawn for that H, %.17g ms\n",
                typed(traced.thetaText, traced.theta).c_str(), traced.sms, seed, longest);
  return message;
}

// Writes the trace of the traced configuration: its run of each policy, in
// kSmPolicies order, and `drawn`, the tasks with the lock requests of its H.
// When they did not all run (which traceRefusal rules out), removes the file
// and throws.
void writeTrace(TraceFile& file, const ProgramOptions& options, const TracedConfiguration& traced,
                const std::vector<Task>& drawn, std::uint32_t seed, double horizon,
                const PolicyTraces& traces) {
  std::vector<const TraceSink*> runs;
  for (const TraceSink& trace : traces) {
    if (trace.finished) runs.push_back(&trace);
  }
  if (runs.size() != traces.size()) {
    const std::string path = file.path;
    file.file.reset();
    std::remove(path.c_str());
    throw std::runtime_error("no trace written to " + path + ": the runs of H " +
                             std::to_string(traced.sms) + ", Theta " +
                             typed(traced.thetaText, traced.theta) + " did not all run");
  }
  TraceHeader header;
  header.cores = options.cores;
  header.sms = traced.sms;
  header.theta = traced.theta;
  header.horizon = horizon;
  header.seed = seed;
  writeTraceFile(file, header, drawn, runs);
}

// The task set of -i, with every check that can be made before a run: it
// loads, its hyperperiod can be simulated (or -horizon bounds it) and its
// runs fit in memory. A task set with periods that are not whole ms gets one
// warning line on `err` with the horizon every run simulates. Returns that
// horizon.
double loadAndCheck(ExperimentContext& context, const ProgramOptions& options,
                    const SweepEnvironment& environment, unsigned threads, std::FILE* err) {
  const std::string& inputPath = *options.inputPath;
  if (!loadTaskSet(context.taskSet, inputPath)) {
    throw std::invalid_argument("Failed to load task data: cannot open " + inputPath + ": " +
                                std::strerror(errno));
  }
  const bool streaming = context.parameters.engine == Engine::Streaming;
  const std::optional<double> horizon = streaming
                                            ? streamingRunHorizon(context.taskSet, options.horizon)
                                            : runHorizon(context.taskSet, options.horizon);
  if (!horizon) throw std::invalid_argument(tooLongMessage(context.taskSet, inputPath, streaming));
  if (hasFractionalPeriod(context.taskSet)) {
    char used[32];
    *std::to_chars(used, used + sizeof used - 1, *horizon).ptr = '\0';
    std::fprintf(err,
                 "Warning: %s has periods that are not whole ms; the hyperperiod is taken over "
                 "their integer parts, and every run simulates %s ms\n",
                 inputPath.c_str(), used);
  }
  checkSweepFits(context.parameters, context.taskSet.tasks.size(), threads, 1);
  const std::optional<std::string> shortfall =
      sweepMemoryShortfall(context.taskSet, context.parameters, *horizon, environment);
  if (shortfall) throw std::runtime_error(inputPath + ": " + *shortfall + "; " + kMemoryAdvice);
  return *horizon;
}

// Writes the record of the results file (and of the trace, once written,
// which holds the runs of the same command).
void writeSweepRecord(RunRecord& record, const ProgramOptions& options, const SweepSummary& summary,
                      std::uint64_t jobs, int signal) {
  addField(record.provenance, "input", *options.inputPath);
  endRunRecord(record, summary.rows, jobs);
  std::map<std::string, std::uint64_t> skips;
  if (summary.skippedConfigurations > 0) {
    skips
        ["(H, Theta) configurations with Theta shorter than the longest critical section "
         "drawn"] = summary.skippedConfigurations;
  }
  addSkips(record.provenance, skips);
  addStatus(record.provenance, signal);
  writeProvenance(*options.outputPath, record.provenance);
}

}  // namespace

// Sweeps the task set of -i over H x Theta and writes one row per run to -o.
// Everything that can fail before the first run is checked before -o is
// opened, so a failed start leaves the old results as they were. Each H's
// rows are written and flushed when the H is done; errors are thrown. On
// SIGINT, SIGTERM or SIGHUP no new run starts, the H values that finished
// stay in the file, standard error tells which, and the status is 128 + N.
int runSimulateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  const std::string& outputPath = *options.outputPath;
  const SweepParameters parameters = sweepParameters(options);
  const std::uint64_t totalRuns = maximumRuns(parameters);
  const std::uint32_t seed = runSeed(options);
  const auto context = makeExperimentContext(TaskSet{}, parameters, seed);
  const unsigned threads = workerThreads(options);
  Console console(out);
  Progress progress;
  SweepEnvironment environment;
  environment.console = &console;
  environment.progress = &progress;
  environment.runsAtOnce = threads;
  environment.memoryLimit = memoryLimitBytes();
  RunWorkspaces workspaces;
  prepareWorkspaces(workspaces, environment.memoryLimit, threads);
  environment.workspaces = &workspaces;
  const double horizon = loadAndCheck(*context, options, environment, threads, err);
  const TracedConfiguration traced = tracedConfiguration(options);
  std::vector<Task> drawn;  // the tasks with the lock requests of the traced H
  if (options.tracePath) {
    drawn = tasksDrawnFor(*context, traced.sms);
    if (const std::optional<std::string> refusal =
            traceRefusal(traced, options, *context, seed, drawn)) {
      std::fputs(refusal->c_str(), out);
      return kUsageError;
    }
  }
  refuseSameFile(*options.inputPath, outputPath);
  PolicyTraces traces;
  TraceFile traceFile;
  if (options.tracePath) {
    refuseTraceOver(*options.tracePath, *options.inputPath, "task-set file");
    refuseTraceOver(*options.tracePath, outputPath, "results file");
    traceFile = openTraceFile(*options.tracePath);
    for (std::size_t i = 0; i < kSmPolicyCount; ++i) environment.traces[i] = &traces[i];
    environment.tracedSms = traced.sms;
    environment.tracedTheta = traced.theta;
  }

  std::fprintf(out, "Seed: %u\n", seed);
  std::fflush(out);
  if (!options.horizon) {
    const double jobs = jobsWithin(context->taskSet, horizon) * static_cast<double>(totalRuns);
    if (const auto line = longRunEstimate(jobs, totalRuns, parameters.engine, threads)) {
      std::fprintf(err, "%s\n", line->c_str());
    }
  }
  ResultsFile results;
  results.columns = parameters.columns;
  openResults(results, outputPath, out);
  std::optional<std::uint32_t> firstH;  // the H values whose rows are all in the file
  std::uint32_t lastH = 0;
  environment.finishedH = [&](std::uint32_t sms) {
    if (!flushResultsFile(results)) throw std::runtime_error(describeWriteFailure(results));
    if (!firstH) firstH = sms;
    lastH = sms;
  };
  environment.stop = &interruptRequested();
  catchInterrupts();
  showProgressOn(progress, console, err);
  startProgress(progress, "runs", totalRuns);
  RunRecord record = startSweepRecord(options, seed, threads);
  tbb::task_arena arena(static_cast<int>(threads));
  SweepSummary summary;
  std::uint64_t jobs = 0;  // of the rows written
  {
    ProgressLine line{progress};
    arena.execute([&] {
      summary = runSweep(*context, SweepLabels{}, horizon, environment, [&](const ResultRow& row) {
        writeResultRow(results, row);
        jobs += row.releasedJobs;
      });
    });
  }
  closeResultsFile(results);
  checkResults(results);
  writeSweepRecord(record, options, summary, jobs, interruptSignal());
  if (const int signal = interruptSignal(); signal != 0) {
    std::string held = "no rows";
    if (firstH) {
      held = "the rows of H = " + std::to_string(*firstH);
      if (lastH != *firstH) held += " to " + std::to_string(lastH);
    }
    std::fprintf(err, "Interrupted by %s: %s holds %s\n", signalName(signal).c_str(),
                 outputPath.c_str(), held.c_str());
    // A trace of runs cut short is no trace of the configuration.
    if (options.tracePath) {
      traceFile.file.reset();
      std::remove(options.tracePath->c_str());
    }
    return 128 + signal;
  }
  if (options.tracePath) {
    writeTrace(traceFile, options, traced, drawn, seed, horizon, traces);
    writeProvenance(*options.tracePath, record.provenance);
  }
  std::fprintf(out,
               "Wrote %llu rows; skipped %llu (H, Theta) configurations with Theta shorter "
               "than the longest critical section drawn\n",
               static_cast<unsigned long long>(summary.rows),
               static_cast<unsigned long long>(summary.skippedConfigurations));
  return 0;
}

#include <tbb/task_arena.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cli/mode_support.h"
#include "cli/runners.h"
#include "experiment/configuration_sweep.h"
#include "experiment/experiment_context.h"
#include "experiment/progress.h"
#include "experiment/results_file.h"
#include "experiment/trace_file.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace {

// Writes the trace of the one configuration of a traced sweep: the SMLP 1
// run, then the SMLP 0 run. Throws when the configuration was skipped.
void writeTrace(TraceFile& file, const ProgramOptions& options, const ExperimentContext& context,
                std::uint32_t seed, double horizon, const TraceSink (&traces)[2]) {
  if (!traces[1].finished || !traces[0].finished) {
    char message[256];
    std::snprintf(message, sizeof message,
                  ": Theta %g ms is shorter than the longest critical section drawn for H %u, so "
                  "nothing was run",
                  options.thetaMin, options.hMin);
    const std::string path = file.path;
    file.file.reset();
    std::remove(path.c_str());
    throw std::runtime_error("no trace written to " + path + message);
  }
  TraceHeader header;
  header.cores = options.cores;
  header.sms = options.hMin;
  header.theta = options.thetaMin;
  header.horizon = horizon;
  header.seed = seed;
  writeTraceFile(file, header, context.taskSet.tasks, {&traces[1], &traces[0]});
}

}  // namespace

// Sweeps the task set of -i over H x Theta and writes one row per run to -o.
// A task set with periods that are not whole ms gets one warning line on
// `err` with the horizon every run simulates.
// Status 1 when the results file cannot be opened; load failures, a task set
// too long to simulate and lost rows are thrown.
int runSimulateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  const std::string& inputPath = *options.inputPath;
  ResultsFile results;
  results.jobColumns = options.jobs == 1;
  if (!openResultsOrReport(results, options, out)) return 1;

  const SweepParameters parameters = sweepParameters(options);
  const std::uint64_t totalRuns = maximumRuns(parameters);
  const std::uint32_t seed = runSeed(options);
  const auto context = makeExperimentContext(TaskSet{}, parameters, seed);
  if (!loadTaskSet(context->taskSet, inputPath)) {
    throw std::invalid_argument("Failed to load task data: cannot open " + inputPath + ": " +
                                std::strerror(errno));
  }
  const std::optional<double> horizon = runHorizon(context->taskSet, options.horizon);
  if (!horizon) {
    throw std::invalid_argument("the hyperperiod of " + inputPath + " " +
                                describeHyperperiod(context->taskSet) +
                                ", longer than the 2147483647 ms a run simulates whole; bound "
                                "the simulated time with -horizon MS");
  }
  if (hasFractionalPeriod(context->taskSet)) {
    char used[32];
    *std::to_chars(used, used + sizeof used - 1, *horizon).ptr = '\0';
    std::fprintf(err,
                 "Warning: %s has periods that are not whole ms; the hyperperiod is taken over "
                 "their integer parts, and every run simulates %s ms\n",
                 inputPath.c_str(), used);
  }
  TraceFile traceFile;
  if (options.tracePath) traceFile = openTraceFile(*options.tracePath);
  std::fprintf(out, "Seed: %u\n", seed);
  std::fflush(out);

  const unsigned threads = workerThreads(options);
  Console console(out);
  Progress progress;
  startProgress(progress, progressStream(err), "runs", totalRuns);
  SweepEnvironment environment;
  environment.console = &console;
  environment.progress = &progress;
  environment.runsAtOnce = threads;
  RunWorkspaces workspaces;
  environment.workspaces = &workspaces;
  TraceSink traces[2];
  if (options.tracePath) environment.traces = {&traces[0], &traces[1]};
  tbb::task_arena arena(static_cast<int>(threads));
  SweepSummary summary;
  {
    ProgressLine line{progress};
    arena.execute([&] {
      summary = runSweep(*context, SweepLabels{}, *horizon, environment,
                         [&results](const ResultRow& row) { writeResultRow(results, row); });
    });
  }
  closeResultsFile(results);
  checkResults(results);
  if (options.tracePath) writeTrace(traceFile, options, *context, seed, *horizon, traces);
  std::fprintf(out,
               "Wrote %llu rows; skipped %llu (H, Theta) configurations with Theta shorter "
               "than the longest critical section drawn\n",
               static_cast<unsigned long long>(summary.rows),
               static_cast<unsigned long long>(summary.skippedConfigurations));
  return 0;
}

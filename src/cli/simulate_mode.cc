#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/interrupts.h"
#include "cli/mode_setup.h"
#include "cli/mode_support.h"
#include "cli/run_provenance.h"
#include "cli/runners.h"
#include "experiment/results_file.h"
#include "experiment/trace_file.h"
#include "experiment/work_estimate.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace {

// Throws std::invalid_argument when `tracePath` names the same file as
// `other` (same device and inode, or the same path once resolved when either
// does not exist yet), which writing the trace would destroy.
void refuseTraceOver(const std::string& tracePath, const std::string& other, const char* what) {
  if (!namesSameFile(tracePath, other)) return;
  throw std::invalid_argument("the trace file " + tracePath + " is the " + what + " " + other);
}

// Throws std::runtime_error when the trace of the traced configuration is
// expected to take more than -traceLimit MiB.
void refuseTraceTooLarge(const ProgramOptions& options, const SweepRun& run) {
  constexpr std::uint32_t kDefaultTraceLimit = 1024;  // MiB
  const std::uint32_t limit = options.traceLimit.value_or(kDefaultTraceLimit);
  const double bytes = estimateTraceBytes(run.drawn, run.horizon, run.traced.theta);
  if (bytes <= static_cast<double>(limit) * 1048576.0) return;
  char message[256];
  std::snprintf(message, sizeof message,
                "the trace of both runs over %.0f ms would take about %.0f MiB, more than the "
                "%u MiB of -traceLimit; bound the simulated time with -horizon or raise "
                "-traceLimit",
                run.horizon, bytes / 1048576.0, limit);
  throw std::runtime_error(message);
}

// Writes the trace of the traced configuration: its run of each policy, in
// kSmPolicies order, with the tasks and lock requests of its H. When they did
// not all run (which traceRefusal rules out), throws (the staged file is
// removed and the path left as it was). False when a signal came before the
// trace was complete.
bool writeTrace(TraceFile& file, SweepRun& run) {
  const std::string missing = missingTraceReason(run);
  if (!missing.empty()) {
    throw std::runtime_error("no trace written to " + file.staged.finalPath + ": " + missing);
  }
  std::vector<TraceSink*> runs;
  for (TraceSink& trace : run.traces) runs.push_back(&trace);
  return writeTraceFile(file, sweepTraceHeader(run), run.drawn, runs, &interruptRequested());
}

// Fills the task set from the file of -i.
void loadInput(TaskSet& taskSet, const std::string& inputPath) {
  if (!loadTaskSet(taskSet, inputPath)) {
    throw std::invalid_argument("Failed to load task data: cannot open " + inputPath + ": " +
                                std::strerror(errno));
  }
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
  const std::string& inputPath = *options.inputPath;
  SweepRun run;
  run.console.out = out;
  prepareSweep(
      run, options, inputPath, [&](TaskSet& taskSet) { loadInput(taskSet, inputPath); },
      [err](const std::string& line) { std::fputs(line.c_str(), err); });
  if (options.tracePath) {
    if (const std::optional<std::string> refusal = prepareTrace(run, options)) {
      std::fputs(refusal->c_str(), out);
      return kUsageError;
    }
  }
  refuseSameFile(*options.inputPath, outputPath);
  if (options.tracePath) {
    refuseTraceOver(*options.tracePath, *options.inputPath, "task-set file");
    refuseTraceOver(*options.tracePath, outputPath, "results file");
    refuseTraceTooLarge(options, run);
  }

  ResultsFile taskStats;
  if (options.taskStatsPath) {
    refuseSameFile(*options.inputPath, *options.taskStatsPath);
    refuseSharedFile(*options.taskStatsPath, outputPath);
    if (options.tracePath) refuseSharedFile(*options.taskStatsPath, *options.tracePath);
  }

  std::fprintf(out, "Seed: %u\n", run.seed);
  std::fflush(out);
  if (!options.horizon) {
    const double jobs =
        jobsWithin(run.context->taskSet, run.horizon) * static_cast<double>(run.totalRuns);
    if (const auto line =
            longRunEstimate(jobs, run.totalRuns, run.parameters.engine, run.threads)) {
      std::fprintf(err, "%s\n", line->c_str());
    }
  }
  // Before anything is staged, so that a signal from now on leaves no file
  // under a temporary name.
  catchInterrupts();
  ResultsFile results;
  results.columns = run.parameters.columns;
  // Both files are locked before either is emptied.
  if (options.taskStatsPath) lockTaskStats(taskStats, *options.taskStatsPath, out);
  openResults(results, outputPath, out);
  if (options.taskStatsPath) startTaskStats(taskStats);
  // After -o, so that a results file held by another run leaves the old
  // trace as it was; staged, so that the path holds a whole trace or the old
  // one.
  TraceFile traceFile;
  if (options.tracePath) {
    openTraceFile(traceFile, *options.tracePath, kSmPolicyCount);
    removeOnExit(traceFile.staged.temporaryPath);
    for (std::size_t i = 0; i < kSmPolicyCount; ++i) {
      run.traces[i].spool = traceFile.spools[i].get();
    }
  }
  std::optional<std::uint32_t> firstH;  // the H values whose rows are all in the file
  std::uint32_t lastH = 0;
  run.environment.finishedH = [&](std::uint32_t sms) {
    if (!flushResultsFile(results)) throw std::runtime_error(describeWriteFailure(results));
    if (options.taskStatsPath && !flushResultsFile(taskStats)) {
      throw std::runtime_error(describeWriteFailure(taskStats));
    }
    if (!firstH) firstH = sms;
    lastH = sms;
  };
  run.environment.stop = &interruptRequested();
  RunRecord record = startSweepRecord(options, run.seed, run.threads);
  std::uint64_t jobs = 0;  // of the rows written
  const SweepSummary summary = executeSweep(run, err, [&](const ResultRow& row) {
    writeResultRow(results, row);
    if (row.tasks) writeResultText(taskStats, formatTaskStatsRows(row));
    jobs += row.releasedJobs;
  });
  closeResultsFile(results);
  closeResultsFile(taskStats);
  checkResults(results);
  checkResults(taskStats);
  writeSweepRecord(record, options, summary, jobs, interruptSignal());
  bool traceWritten = true;
  if (options.tracePath) {
    // A trace of runs cut short is no trace of the configuration.
    traceWritten = interruptSignal() == 0 && writeTrace(traceFile, run);
    // Gone (renamed or removed) before a second signal stops looking for it.
    if (!traceWritten) std::remove(traceFile.staged.temporaryPath.c_str());
    forgetOnExit(traceFile.staged.temporaryPath);
    if (traceWritten) writeProvenance(*options.tracePath, record.provenance);
  }
  if (const int signal = interruptSignal(); signal != 0) {
    std::string held = "no rows";
    if (firstH) {
      held = "the rows of H = " + std::to_string(*firstH);
      if (lastH != *firstH) held += " to " + std::to_string(lastH);
    }
    const char* trace = !options.tracePath ? ""
                        : traceWritten     ? "; the trace was written whole"
                                           : "; no trace was written";
    std::fprintf(err, "Interrupted by %s: %s holds %s%s\n", signalName(signal).c_str(),
                 outputPath.c_str(), held.c_str(), trace);
    return 128 + signal;
  }
  std::fprintf(out,
               "Wrote %llu rows; skipped %llu (H, Theta) configurations with Theta shorter "
               "than the longest critical section drawn\n",
               static_cast<unsigned long long>(summary.rows),
               static_cast<unsigned long long>(summary.skippedConfigurations));
  return 0;
}

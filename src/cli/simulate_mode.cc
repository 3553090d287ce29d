#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/interrupts.h"
#include "cli/mode_setup.h"
#include "cli/mode_support.h"
#include "cli/runners.h"
#include "experiment/results_file.h"
#include "experiment/trace_file.h"
#include "experiment/work_estimate.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace {

// Throws std::invalid_argument when `tracePath` names the same existing
// file as `other` (same device and inode), which writing the trace would
// destroy.
void refuseTraceOver(const std::string& tracePath, const std::string& other, const char* what) {
  if (!namesSameFile(tracePath, other)) return;
  throw std::invalid_argument("the trace file " + tracePath + " is the " + what + " " + other);
}

// Writes the trace of the traced configuration: its run of each policy, in
// kSmPolicies order, with the tasks and lock requests of its H. When they did
// not all run (which traceRefusal rules out), removes the file and throws.
void writeTrace(TraceFile& file, const SweepRun& run) {
  const std::string missing = missingTraceReason(run);
  if (!missing.empty()) {
    const std::string path = file.path;
    file.file.reset();
    std::remove(path.c_str());
    throw std::runtime_error("no trace written to " + path + ": " + missing);
  }
  writeTraceFile(file, sweepTraceHeader(run), run.drawn, tracedRuns(run));
}

// Fills the task set from the file of -i.
void loadInput(TaskSet& taskSet, const std::string& inputPath) {
  if (!loadTaskSet(taskSet, inputPath)) {
    throw std::invalid_argument("Failed to load task data: cannot open " + inputPath + ": " +
                                std::strerror(errno));
  }
}

// The results file of -s and the H values whose rows are all in it.
struct SweepRows {
  ResultsFile results;
  std::optional<std::uint32_t> firstH;
  std::uint32_t lastH = 0;
};

// Opens -o for the run's columns; every H's rows are flushed when it is done.
void openRows(SweepRows& rows, SweepRun& run, const std::string& outputPath, std::FILE* out) {
  rows.results.columns = run.parameters.columns;
  openResults(rows.results, outputPath, out);
  run.environment.finishedH = [&rows](std::uint32_t sms) {
    if (!flushResultsFile(rows.results)) {
      throw std::runtime_error(describeWriteFailure(rows.results));
    }
    if (!rows.firstH) rows.firstH = sms;
    rows.lastH = sms;
  };
}

// Opens the trace file of -trace, refused where it would overwrite the task
// set or the results; no file without -trace.
TraceFile openTrace(const ProgramOptions& options) {
  if (!options.tracePath) return {};
  refuseTraceOver(*options.tracePath, *options.inputPath, "task-set file");
  refuseTraceOver(*options.tracePath, *options.outputPath, "results file");
  return openTraceFile(*options.tracePath);
}

// The seed line, and without -horizon the estimate of a long run on `err`.
void printStart(const SweepRun& run, const ProgramOptions& options, std::FILE* out,
                std::FILE* err) {
  std::fprintf(out, "Seed: %u\n", run.seed);
  std::fflush(out);
  if (options.horizon) return;
  const double jobs =
      jobsWithin(run.context->taskSet, run.horizon) * static_cast<double>(run.totalRuns);
  if (const auto line = longRunEstimate(jobs, run.totalRuns, run.parameters.engine, run.threads)) {
    std::fprintf(err, "%s\n", line->c_str());
  }
}

// After `signal` ended the sweep: says on `err` what the results file holds,
// removes the trace of runs cut short, and returns the status.
int reportInterrupt(int signal, const SweepRows& rows, const ProgramOptions& options,
                    TraceFile& traceFile, std::FILE* err) {
  std::string held = "no rows";
  if (rows.firstH) {
    held = "the rows of H = " + std::to_string(*rows.firstH);
    if (rows.lastH != *rows.firstH) held += " to " + std::to_string(rows.lastH);
  }
  std::fprintf(err, "Interrupted by %s: %s holds %s\n", signalName(signal).c_str(),
               options.outputPath->c_str(), held.c_str());
  // A trace of runs cut short is no trace of the configuration.
  if (options.tracePath) {
    traceFile.file.reset();
    std::remove(options.tracePath->c_str());
  }
  return 128 + signal;
}

}  // namespace

// Sweeps the task set of -i over H x Theta and writes one row per run to -o.
// Everything that can fail before the first run is checked before -o is
// opened, so a failed start leaves the old results as they were. Each H's
// rows are written and flushed when the H is done; errors are thrown. On
// SIGINT, SIGTERM or SIGHUP no new run starts, the H values that finished
// stay in the file, standard error tells which, and the status is 128 + N.
int runSimulateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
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
  refuseSameFile(inputPath, *options.outputPath);
  TraceFile traceFile = openTrace(options);
  printStart(run, options, out, err);
  SweepRows rows;
  openRows(rows, run, *options.outputPath, out);
  run.environment.stop = &interruptRequested();
  catchInterrupts();
  const SweepSummary summary =
      executeSweep(run, err, [&rows](const ResultRow& row) { writeResultRow(rows.results, row); });
  closeResultsFile(rows.results);
  checkResults(rows.results);
  if (const int signal = interruptSignal(); signal != 0) {
    return reportInterrupt(signal, rows, options, traceFile, err);
  }
  if (options.tracePath) writeTrace(traceFile, run);
  std::fprintf(out,
               "Wrote %llu rows; skipped %llu (H, Theta) configurations with Theta shorter "
               "than the longest critical section drawn\n",
               static_cast<unsigned long long>(summary.rows),
               static_cast<unsigned long long>(summary.skippedConfigurations));
  return 0;
}

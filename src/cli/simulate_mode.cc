#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/work_estimate.h"
#include "cli/interrupts.h"
#include "cli/mode_setup.h"
#include "cli/output_files.h"
#include "cli/resume_files.h"
#include "cli/run_plan.h"
#include "cli/run_provenance.h"
#include "cli/runners.h"
#include "output/provenance.h"
#include "output/results_file.h"
#include "output/trace_file.h"
#include "sweep/analysis_rows.h"
#include "sweep/configuration_sweep.h"
#include "workload/hyperperiod.h"
#include "workload/task_set_file.h"

namespace smsweep {

namespace {

// Throws std::invalid_argument when `tracePath` names the same file as
// `other` (same device and inode, or the same path once resolved when either
// does not exist yet), which writing the trace would destroy.
void refuseTraceOver(const std::string& tracePath, const std::string& other, const char* what) {
  if (!namesSameFile(tracePath, other)) return;
  throw std::invalid_argument("the trace file " + tracePath + " is the " + what + " " + other);
}

// Writes the trace of the traced configuration: its run of each policy, in
// kSmPolicies order, with the tasks and lock requests of its H. When they did
// not all run (which traceRefusal rules out), throws (the staged file is
// removed and the path left as it was). False when a signal came before the
// trace was complete.
bool writeTrace(TraceFile& file, SweepRun& run) {
  const std::string missing = missingTraceReason(run);
  if (!missing.empty()) {
    throw std::runtime_error("no trace written to " + tracePath(file) + ": " + missing);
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

// The results file of -s, the file of -taskStats and that of -analysisFile
// (each open only with its option), each staged until the sweep ends, the H
// values whose rows are all in them and the jobs of those rows.
struct SweepRows {
  ResultsFile results;
  ResultsFile taskStats;
  ResultsFile analysis;
  StagedFile stagedResults;
  StagedFile stagedTaskStats;
  StagedFile stagedAnalysis;
  std::string analysisHeader;
  std::string analysisRow;  // the task set's one row, written when the file opens
  std::optional<std::uint32_t> firstH;
  std::uint32_t lastH = 0;
  std::uint64_t hWritten = 0;  // H values whose rows are all in the files
  std::uint64_t jobs = 0;
};

// The H values an interrupted run of the sweep finished, which this one
// takes instead of running them (-resume 1), and what its own interrupt
// keeps of the H values it finished after those it wrote.
struct SweepResume {
  std::optional<ResumeRecord> kept;
  FinishedTaskSets finished;  // by (H, 0)
  FinishedTaskSet current;    // of the H whose kept rows are being passed
  std::uint64_t digest = 0;   // sweepDigest
  std::uint64_t hRun = 0;     // H values this run swept itself
};

// Refuses a -taskStats file that is the task set, the results or the trace.
void refuseTaskStatsOver(const ProgramOptions& options) {
  if (!options.taskStatsPath) return;
  refuseSameFile(*options.inputPath, *options.taskStatsPath);
  refuseSharedFile(*options.taskStatsPath, *options.outputPath);
  if (options.tracePath) refuseSharedFile(*options.taskStatsPath, *options.tracePath);
}

// Refuses a file of the run that is the record (NAME.meta) written beside
// the results, the trace or the analysis, and an analysis file that is
// another file of the run.
void refuseRecordsOver(const ProgramOptions& options) {
  std::vector<NamedFile> files = {{"task-set file", *options.inputPath},
                                  {"results file", *options.outputPath}};
  if (options.tracePath) files.push_back({"trace file", *options.tracePath});
  if (options.taskStatsPath) files.push_back({"task statistics file", *options.taskStatsPath});
  if (options.analysisPath) refuseAnalysisOver(*options.analysisPath, files);
  if (options.analysisPath) files.push_back({"analysis file", *options.analysisPath});
  refuseRecordOver(files, files[1], provenancePath(*options.outputPath));
  if (options.tracePath) refuseRecordOver(files, files[2], provenancePath(*options.tracePath));
  if (options.analysisPath) {
    refuseRecordOver(files, files.back(), provenancePath(files.back().path));
  }
}

// Opens -o for the run's columns, and -taskStats, both staged: the files
// at their paths stay as they are until closeRows. Every H's rows are
// flushed to the staged files when it is done.
void openRows(SweepRows& rows, SweepRun& run, const ProgramOptions& options, std::FILE* out) {
  rows.results.columns = run.parameters.columns;
  if (options.taskStatsPath) {
    rows.taskStats.header = taskStatsHeader(false);
    openOutput(rows.taskStats, rows.stagedTaskStats, *options.taskStatsPath, out);
  }
  if (options.analysisPath) {
    rows.analysis.header = rows.analysisHeader.c_str();
    openOutput(rows.analysis, rows.stagedAnalysis, *options.analysisPath, out);
    if (!writeResultText(rows.analysis, rows.analysisRow) || !flushResultsFile(rows.analysis)) {
      throw std::runtime_error(describeWriteFailure(rows.analysis));
    }
  }
  openOutput(rows.results, rows.stagedResults, *options.outputPath, out);
  const bool taskStats = options.taskStatsPath.has_value();
  run.environment.finishedH = [&rows, taskStats](std::uint32_t sms) {
    ++rows.hWritten;
    if (!flushResultsFile(rows.results)) {
      throw std::runtime_error(describeWriteFailure(rows.results));
    }
    if (taskStats && !flushResultsFile(rows.taskStats)) {
      throw std::runtime_error(describeWriteFailure(rows.taskStats));
    }
    if (!rows.firstH) rows.firstH = sms;
    rows.lastH = sms;
  };
}

// The outputs a sweep's resume record holds the rows of: the results and
// the task statistics (the analysis file's one row is written whole at
// the start).
ResumeOutputs sweepOutputs(SweepRows& rows, const ProgramOptions& options) {
  ResumeOutputs outputs;
  outputs.files = {&rows.results, options.taskStatsPath ? &rows.taskStats : nullptr, nullptr};
  outputs.staged = {&rows.stagedResults, &rows.stagedTaskStats, nullptr};
  return outputs;
}

// Has the sweep take the H values the record holds, writing the prefix at
// once and the rows of each later H in its turn; has it keep, when
// stopped, those that finished after the ones written.
void startSweepResume(SweepResume& resume, SweepRows& rows, SweepRun& run,
                      const ProgramOptions& options, std::FILE* err) {
  SweepEnvironment& environment = run.environment;
  const SweepParameters& p = run.parameters;
  environment.keptRow = [&resume](const ResultRow& row) {
    resume.current.rows += formatResultRow(row);
    if (row.tasks) resume.current.taskRows += formatTaskStatsRows(row, false);
    ++resume.current.rowCount;
    resume.current.jobs += row.releasedJobs;
  };
  environment.keptH = [&resume](std::uint32_t sms) {
    resume.finished[{sms, 0}] = std::move(resume.current);
    resume.current = FinishedTaskSet{};
  };
  if (options.resume != 1) return;
  // Without a record, every H is counted as swept.
  environment.resumedH = [&resume, hMin = p.hMin,
                          hStep = p.hStep](std::uint32_t sms) -> std::optional<std::uint64_t> {
    if (const std::optional<ResumeRecord>& record = resume.kept) {
      if ((sms - hMin) / hStep < record->units) return 0;  // in the prefix, counted apart
      const auto set = record->sets.find({sms, 0});
      if (set != record->sets.end()) return set->second.rowCount;
    }
    ++resume.hRun;
    return std::nullopt;
  };
  if (!resume.kept) return;
  const ResumeRecord& kept = *resume.kept;
  writeResumedPrefixes(options, kept, sweepOutputs(rows, options));
  rows.jobs += kept.jobs;
  environment.writeResumedH = [&kept, &rows](std::uint32_t sms) {
    const auto set = kept.sets.find({sms, 0});
    if (set == kept.sets.end()) return;
    writeResultText(rows.results, set->second.rows);
    if (!set->second.taskRows.empty()) writeResultText(rows.taskStats, set->second.taskRows);
    rows.jobs += set->second.jobs;
  };
  std::fprintf(err, "Resume: %s holds %llu whole H values and %zu more; they are not run again\n",
               resumePath(*options.outputPath).c_str(), static_cast<unsigned long long>(kept.units),
               kept.sets.size());
}

// After an interrupt: keeps what the sweep finished beside -o (the H values
// the files hold, those finished after them, and those an earlier run kept
// that this one did not reach), and says so on `err`.
void keepSweepWork(SweepResume& resume, SweepRows& rows, const SweepSummary& summary,
                   const ProgramOptions& options, std::uint64_t digest, std::uint32_t hMin,
                   std::uint32_t hStep, std::FILE* err) {
  ResumeRecord record;
  record.identity = resumeIdentity(options, digest);
  record.units = rows.hWritten;
  record.rows = summary.rows;
  record.jobs = rows.jobs;
  record.sets = std::move(resume.finished);
  if (resume.kept) {
    for (auto& [key, set] : resume.kept->sets) {
      if ((key.first - hMin) / hStep >= record.units) record.sets.emplace(key, std::move(set));
    }
  }
  if (record.units == 0 && record.sets.empty()) return;
  if (!keepResumeRecord(options, record, sweepOutputs(rows, options))) return;
  std::fprintf(err,
               "%s keeps the rows of the first %llu H values and of %zu H values finished after "
               "them; the same command with -resume 1 runs the rest\n",
               resumePath(*options.outputPath).c_str(),
               static_cast<unsigned long long>(record.units), record.sets.size());
}

// Closes both files and, when nothing written to either was lost, puts
// them in place together (the statistics first): they always hold the
// same runs. Throws what checkResults and commitOutput throw, leaving both
// old files as they were.
void closeRows(SweepRows& rows) {
  closeResultsFile(rows.results);
  closeResultsFile(rows.taskStats);
  closeResultsFile(rows.analysis);
  checkResults(rows.results);
  checkResults(rows.taskStats);
  checkResults(rows.analysis);
  commitOutput(rows.stagedTaskStats);
  commitOutput(rows.stagedAnalysis);
  commitOutput(rows.stagedResults);
}

// The analysis file's header and the task set's row, before any file is
// opened (a set outside the analysis is refused first); none without
// -analysis.
void prepareAnalysis(SweepRows& rows, const SweepRun& run, const ProgramOptions& options) {
  if (!options.analysis) return;
  const std::vector<AnalysisTest> tests = parseAnalysisTests(*options.analysis);
  rows.analysisHeader = analysisHeader(tests);
  rows.analysisRow =
      formatAnalysisRow(SweepLabels{}, run.context->taskSet, run.parameters.cores, tests);
}

// Refuses a -trace that would overwrite the task set or the results, or that
// would grow past -traceLimit; nothing without -trace.
void refuseTrace(const ProgramOptions& options, const SweepRun& run) {
  if (!options.tracePath) return;
  refuseTraceOver(*options.tracePath, *options.inputPath, "task-set file");
  refuseTraceOver(*options.tracePath, *options.outputPath, "results file");
  refuseTraceTooLarge(options, run);
}

// Stages the trace file of -trace, removed should the program be ended, and
// has the traced runs spool into it; nothing without -trace. After -o, so
// that a results file held by another run leaves the old trace as it was;
// staged, so that the path holds a whole trace or the old one.
void openTrace(TraceFile& traceFile, SweepRun& run, const ProgramOptions& options) {
  if (!options.tracePath) return;
  {
    const InterruptsHeld held;  // no signal between the file's making and its registration
    openTraceFile(traceFile, *options.tracePath, kSmPolicyCount);
    removeOnExit(traceTemporaryPath(traceFile));
  }
  for (std::size_t i = 0; i < kSmPolicyCount; ++i) {
    run.traces[i].spool = traceSpool(traceFile, i);
  }
}

// Writes the trace of -trace unless a signal came; false when no trace was
// written. The staged file is gone (renamed or removed) before a second
// signal stops looking for it. True without -trace.
bool finishTrace(TraceFile& traceFile, SweepRun& run, const ProgramOptions& options) {
  if (!options.tracePath) return true;
  // A trace of runs cut short is no trace of the configuration.
  const bool written = interruptSignal() == 0 && writeTrace(traceFile, run);
  if (!written) std::remove(traceTemporaryPath(traceFile).c_str());
  forgetOnExit(traceTemporaryPath(traceFile));
  return written;
}

// The seed line, and the estimate of a long run on `err`.
void printStart(const SweepRun& run, std::FILE* out, std::FILE* err) {
  std::fprintf(out, "Seed: %u\n", run.seed);
  std::fflush(out);
  // The runs the sweep will make (Theta values shorter than a drawn section
  // are no run), each of the jobs of the run's horizon.
  SweepWork work;
  work.runs = sweepRunCount(*run.context);
  work.largestRunJobs = work.runs > 0 ? jobsWithin(run.context->taskSet, run.horizon) : 0.0;
  work.jobs = work.largestRunJobs * static_cast<double>(work.runs);
  if (const auto line = longRunEstimate(work, run.parameters.engine, run.threads)) {
    std::fprintf(err, "%s\n", line->c_str());
  }
}

// After `signal` ended the sweep: says on `err` what the results file and
// the trace hold, and returns the status.
int reportInterrupt(int signal, const SweepRows& rows, const ProgramOptions& options,
                    bool traceWritten, std::FILE* err) {
  std::string held = "no rows";
  if (rows.firstH) {
    held = "the rows of H = " + std::to_string(*rows.firstH);
    if (rows.lastH != *rows.firstH) held += " to " + std::to_string(rows.lastH);
  }
  const char* trace = !options.tracePath ? ""
                      : traceWritten     ? "; the trace was written whole"
                                         : "; no trace was written";
  std::fprintf(err, "Interrupted by %s: %s holds %s%s\n", signalName(signal).c_str(),
               options.outputPath->c_str(), held.c_str(), trace);
  return 128 + signal;
}

// Writes the record of the results file (and of the trace, once written,
// which holds the runs of the same command).
void writeSweepRecord(RunRecord& record, const ProgramOptions& options, const SweepSummary& summary,
                      std::uint64_t jobs, int signal) {
  addField(record.provenance, "input", *options.inputPath);
  endRunRecord(record, summary.rows, jobs);
  addSkips(record.provenance, sweepSkips(summary));
  addStatus(record.provenance, signal);
  writeProvenance(*options.outputPath, record.provenance, registerStaged);
  if (options.analysisPath)
    writeProvenance(*options.analysisPath, record.provenance, registerStaged);
}

void printSummary(const SweepSummary& summary, std::FILE* out) {
  std::fprintf(out,
               "Wrote %llu rows; skipped %llu (H, Theta) configurations with Theta shorter "
               "than the longest critical section drawn\n",
               static_cast<unsigned long long>(summary.rows),
               static_cast<unsigned long long>(summary.skippedConfigurations));
}

// Loads the task set of -i, checks everything that can fail before the
// first run and prints the start. The usage status when the traced
// configuration is refused (the refusal printed on `out`).
std::optional<int> prepareSimulate(SweepRun& run, const ProgramOptions& options, std::FILE* out,
                                   std::FILE* err) {
  const std::string& inputPath = *options.inputPath;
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
  refuseTrace(options, run);
  refuseTaskStatsOver(options);
  refuseRecordsOver(options);
  const RunPlan plan = sweepRunPlan(options, run);
  if (const std::optional<std::string> refusal = largeOutputRefusal(plan, options)) {
    std::fputs(describeRunPlan(plan).c_str(), out);
    std::fflush(out);
    throw std::runtime_error(*refusal);
  }
  printStart(run, out, err);
  return std::nullopt;
}

// The sweep's digest, and with -resume 1 the record it resumes from.
void readSweepResume(SweepResume& resume, const ProgramOptions& options, std::FILE* err) {
  resume.digest = sweepDigest(options);
  resume.kept = resumeRecordFor(options, resumeIdentity(options, resume.digest), err);
}

// After the sweep: closes the files, writes the records and the trace, and
// says how the sweep ended (keeping what it finished when interrupted);
// returns the status.
int finishSimulate(SweepRows& rows, TraceFile& traceFile, SweepRun& run, RunRecord& record,
                   const ProgramOptions& options, SweepSummary summary, SweepResume& resume,
                   std::FILE* out, std::FILE* err) {
  if (resume.kept) summary.rows += resume.kept->rows;  // the prefix's
  if (options.resume == 1) {
    // What a resume ran itself, which with what it took adds up to the sweep.
    std::fprintf(err, "Resume: this run swept %llu H values\n",
                 static_cast<unsigned long long>(resume.hRun));
  }
  closeRows(rows);
  writeSweepRecord(record, options, summary, rows.jobs, interruptSignal());
  const bool traceWritten = finishTrace(traceFile, run, options);
  if (options.tracePath && traceWritten)
    writeProvenance(*options.tracePath, record.provenance, registerStaged);
  if (const int signal = interruptSignal(); signal != 0) {
    const int status = reportInterrupt(signal, rows, options, traceWritten, err);
    keepSweepWork(resume, rows, summary, options, resume.digest, run.parameters.hMin,
                  run.parameters.hStep, err);
    return status;
  }
  printSummary(summary, out);
  removeResumeRecord(options);
  return 0;
}

}  // namespace

// Sweeps the task set of -i over H x Theta and writes one row per run to -o.
// Everything that can fail before the first run is checked before -o is
// opened, so a failed start leaves the old results as they were. Each H's
// rows are written and flushed when the H is done; errors are thrown. On
// SIGINT, SIGTERM or SIGHUP no new run starts, the H values that finished
// stay in the file, standard error tells which, and the status is 128 + N.
int runSimulateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  SweepRun run;
  if (const std::optional<int> refused = prepareSimulate(run, options, out, err)) return *refused;
  // Before anything is staged, so that a signal from now on leaves no file
  // under a temporary name.
  catchInterrupts();
  SweepResume resume;
  readSweepResume(resume, options, err);
  SweepRows rows;
  prepareAnalysis(rows, run, options);
  openRows(rows, run, options, out);
  startSweepResume(resume, rows, run, options, err);
  requireRecordPlace(*options.outputPath);
  if (options.analysisPath) requireRecordPlace(*options.analysisPath);
  if (options.tracePath) requireRecordPlace(*options.tracePath);
  TraceFile traceFile;
  openTrace(traceFile, run, options);
  run.environment.stop = &interruptRequested();
  RunRecord record = startSweepRecord(options, run.seed, run.threads);
  const SweepSummary summary = executeSweep(run, err, [&rows](const ResultRow& row) {
    writeResultRow(rows.results, row);
    if (row.tasks) writeResultText(rows.taskStats, formatTaskStatsRows(row, false));
    rows.jobs += row.releasedJobs;
  });
  return finishSimulate(rows, traceFile, run, record, options, summary, resume, out, err);
}

}  // namespace smsweep

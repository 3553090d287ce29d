#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_driver.h"
#include "batch/work_estimate.h"
#include "cli/interrupts.h"
#include "cli/mode_setup.h"
#include "cli/output_files.h"
#include "cli/resume_files.h"
#include "cli/run_plan.h"
#include "cli/run_provenance.h"
#include "cli/runners.h"
#include "cli/task_set_folder.h"
#include "cli/worker_threads.h"
#include "output/provenance.h"
#include "output/results_file.h"
#include "shards/shard_record.h"
#include "sweep/analysis_rows.h"

namespace smsweep {

namespace {

// A shard's results file is written under a temporary name and renamed, with
// its record beside it, once the shard has finished, so that a failed or
// interrupted shard leaves nothing under -o: what was there is removed first.
bool openShardResults(ResultsFile& results, StagedFile& staged, const std::string& outputPath,
                      std::FILE* out) {
  // Only a regular file at -o is removed: a folder of that name, or a
  // device or a pipe, stays, and the open then fails (staging refuses it).
  struct stat status {};
  const bool regularOrNone = stat(outputPath.c_str(), &status) != 0 || S_ISREG(status.st_mode);
  if (regularOrNone) {
    unlink(shardRecordPath(outputPath).c_str());
    unlink(provenancePath(outputPath).c_str());
    unlink(outputPath.c_str());
  } else {
    errno = S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
  }
  if (regularOrNone && stageFile(staged, outputPath) &&
      openResultsFile(results, staged.temporaryPath)) {
    return true;
  }
  std::fprintf(out, "Error opening file %s\n", outputPath.c_str());
  return false;
}

// Throws when `path`, the file of `option` (-o, -taskStats), holds a
// finished shard (its file matches its record) that a run of the settings'
// shard would destroy: the same shard of the same batch (a rerun of a shard
// that had finished) or a shard of another batch, unless -force; another
// shard of this batch (shards given one path, whose work would be lost
// shard by shard) whatever -force says.
void refuseFinishedShard(const std::string& path, const char* option, const BatchSettings& settings,
                         bool force) {
  const std::optional<ShardRecord> finished = finishedShardAt(path);
  if (!finished) return;
  const bool sameBatch = finished->batch == batchDigest(settings);
  const bool sameShard = sameBatch && finished->shard.index == settings.shard.index &&
                         finished->shard.count == settings.shard.count;
  const std::string shard =
      std::to_string(finished->shard.index) + "/" + std::to_string(finished->shard.count);
  if (sameBatch && !sameShard) {
    throw std::runtime_error(path + " holds shard " + shard +
                             " of this batch, finished; it is left as it is (every shard of a "
                             "batch needs a " +
                             option + " file of its own)");
  }
  if (force) return;
  if (sameShard) {
    throw std::runtime_error(path + " holds shard " + shard +
                             " of this batch, finished; it is left as it is (give -force 1 to "
                             "run the shard again)");
  }
  throw std::runtime_error(path + " holds shard " + shard +
                           " of another batch, finished; it is left as it is (name another " +
                           option + ", or give -force 1 to replace it)");
}

// openShardResults, throwing when it fails, after the checks that keep
// finished work: a finished shard at `path` is refused (refuseFinishedShard),
// and what earlier runs of it left staged is removed, unless a live run
// writes it.
void openShard(ResultsFile& file, StagedFile& staged, const std::string& path, const char* option,
               std::FILE* out, const BatchSettings& settings, bool force) {
  refuseFinishedShard(path, option, settings, force);
  std::string busy;
  if (!removeStaleStagedFiles(path, busy)) {
    throw std::runtime_error(path + " is being written by another run (its lock on " + busy +
                             " is held)");
  }
  {
    const InterruptsHeld held;  // no signal between the file's making and its registration
    if (openShardResults(file, staged, path, out)) {
      removeOnExit(staged.temporaryPath);
      return;
    }
  }
  const int error = failureErrno(file) != 0 ? failureErrno(file) : errno;
  std::string message = "cannot open " + path;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw std::runtime_error(message);
}

// Refuses a -taskStats file that is a record written beside the results
// (NAME.meta, NAME.resume, and a shard's NAME.shard) or, in a shard, the
// results file that is a record of the task statistics (their NAME.shard and
// NAME.meta). The same for the analysis file, which must also be no other
// file of the run.
void refuseRecordsOver(const ProgramOptions& options) {
  std::vector<NamedFile> files = {{"results file", *options.outputPath}};
  if (options.taskStatsPath) files.push_back({"task statistics file", *options.taskStatsPath});
  if (options.analysisPath) refuseAnalysisOver(*options.analysisPath, files);
  if (options.analysisPath) files.push_back({"analysis file", *options.analysisPath});
  refuseRecordOver(files, files[0], provenancePath(*options.outputPath));
  refuseRecordOver(files, files[0], resumePath(*options.outputPath));
  if (options.analysisPath) {
    refuseRecordOver(files, files.back(), provenancePath(files.back().path));
  }
  if (!options.shard) return;
  refuseRecordOver(files, files[0], shardRecordPath(*options.outputPath));
  if (options.analysisPath) {
    refuseRecordOver(files, files.back(), shardRecordPath(*options.analysisPath));
  }
  if (!options.taskStatsPath) return;
  refuseRecordOver(files, files[1], shardRecordPath(*options.taskStatsPath));
  refuseRecordOver(files, files[1], provenancePath(*options.taskStatsPath));
}

// The estimate of a batch, or shard, when it is long (batchWorkEstimate):
// the runs its sweeps make (Theta values shorter than a drawn section are no
// run) over their horizons. Before that, a batch whose outputs are large
// (largeOutputRefusal) tells its plan on `out` and is refused. Returns the
// jobs estimated, which the progress then counts; 0 when not estimated.
double printLongBatchEstimate(const ProgramOptions& options, const BatchSettings& settings,
                              unsigned threads, std::FILE* out, std::FILE* err) {
  const std::optional<SweepWork> work = batchWorkEstimate(settings);
  const RunPlan plan = batchRunPlan(options, settings, work);
  if (const std::optional<std::string> refusal = largeOutputRefusal(plan, options)) {
    std::fputs(describeRunPlan(plan).c_str(), out);
    std::fflush(out);
    throw std::runtime_error(*refusal);
  }
  if (!work) return 0.0;
  if (const auto line = longRunEstimate(*work, settings.sweep.engine, threads)) {
    std::fprintf(err, "%s\n", line->c_str());
  }
  return work->jobs;
}

// The batch's own fields after the counts: its task sets and groups, the
// shard and the groups it ran, the skips and the status.
void completeBatchRecord(RunRecord& record, const BatchSettings& settings,
                         const BatchOutcome& outcome, const TaskSetFolder* folder, int signal) {
  endRunRecord(record, outcome.rows, outcome.jobs);
  Provenance& provenance = record.provenance;
  const GroupRange range = batchShardRange(settings);
  addField(provenance, "taskSets", std::to_string(batchTaskSets(settings)));
  addField(provenance, "shard",
           std::to_string(settings.shard.index) + "/" + std::to_string(settings.shard.count));
  addField(provenance, "groups", describeGroups(range, batchGroupCount(settings)));
  if (folder != nullptr) {
    addField(provenance, "taskSetDir", folder->path);
    addField(provenance, "taskSetFiles", std::to_string(folder->written));
  }
  addSkips(provenance, outcome.skips);
  addStatus(provenance, signal);
}

// The results file of -a, the file of -taskStats and that of -analysisFile
// (each open only with its option), each staged under a temporary name
// until the batch (or the shard) is done.
struct BatchFiles {
  ResultsFile results;
  StagedFile staged;
  ResultsFile taskStats;
  StagedFile stagedTaskStats;
  ResultsFile analysis;
  StagedFile stagedAnalysis;
  std::string analysisHeader;
};

// Opens the files of the batch; -o and -taskStats are both locked before
// either is emptied. A batch's records must have a place (requireRecordPlace).
void openBatchFiles(BatchFiles& files, const ProgramOptions& options, const BatchSettings& settings,
                    std::FILE* out) {
  const std::string& outputPath = *options.outputPath;
  files.results.columns = settings.sweep.columns;
  files.taskStats.header = taskStatsHeader(true);
  files.analysisHeader = analysisHeader(settings.analysis);
  files.analysis.header = files.analysisHeader.c_str();
  if (!options.shard) {
    if (options.taskStatsPath) {
      openOutput(files.taskStats, files.stagedTaskStats, *options.taskStatsPath, out);
    }
    if (options.analysisPath) {
      openOutput(files.analysis, files.stagedAnalysis, *options.analysisPath, out);
    }
    openOutput(files.results, files.staged, outputPath, out);
    requireRecordPlace(outputPath);
    if (options.analysisPath) requireRecordPlace(*options.analysisPath);
    return;
  }
  // Before anything is staged, so that a signal from now on leaves no file
  // under a temporary name.
  catchInterrupts();
  const bool force = options.force == 1;
  openShard(files.results, files.staged, outputPath, "-o", out, settings, force);
  if (options.taskStatsPath) {
    openShard(files.taskStats, files.stagedTaskStats, *options.taskStatsPath, "-taskStats", out,
              settings, force);
  }
  if (options.analysisPath) {
    openShard(files.analysis, files.stagedAnalysis, *options.analysisPath, "-analysisFile", out,
              settings, force);
  }
}

// After `signal` ended the batch: says on `err` what is left, and returns
// the status.
int reportBatchInterrupt(int signal, const ProgramOptions& options, const BatchOutcome& outcome,
                         std::uint64_t taskSets, std::FILE* err) {
  const std::string& outputPath = *options.outputPath;
  if (options.shard) {
    std::fprintf(err, "Interrupted by %s: the shard did not finish; nothing is left at %s\n",
                 signalName(signal).c_str(), outputPath.c_str());
  } else {
    std::fprintf(err, "Interrupted by %s: %s holds the rows of the first %llu of %llu groups\n",
                 signalName(signal).c_str(), outputPath.c_str(),
                 static_cast<unsigned long long>(outcome.groupsWritten),
                 static_cast<unsigned long long>(taskSets / kGroupSize));
  }
  return 128 + signal;
}

// The lines of the file at `path` after its header; throws when it cannot be read.
std::uint64_t rowsOf(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::uint64_t lines = 0;
  std::vector<char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  return lines == 0 ? 0 : lines - 1;
}

// The record of a shard's task statistics (or analysis file): that of its
// run, with the rows of the file at `path`, so that a merge of such shards
// sums their rows.
Provenance taskStatsRecord(const Provenance& run, const std::string& path) {
  Provenance record = run;
  for (ProvenanceField& field : record.fields) {
    if (field.key == "rows") field.value = std::to_string(rowsOf(path));
  }
  return record;
}

// Puts the finished shard's files and records in place, then their provenance.
void finishShards(BatchFiles& files, const ProgramOptions& options, const BatchSettings& settings,
                  const BatchOutcome& outcome, const RunRecord& record) {
  const auto track = [](const std::string& path, bool staged) {
    if (staged) {
      removeOnExit(path);
    } else {
      forgetOnExit(path);
    }
  };
  finishShard(files.staged, settings, outcome, track);
  if (options.taskStatsPath) finishShard(files.stagedTaskStats, settings, outcome, track);
  if (options.analysisPath) finishShard(files.stagedAnalysis, settings, outcome, track);
  writeProvenance(*options.outputPath, record.provenance, registerStaged);
  if (options.taskStatsPath) {
    writeProvenance(*options.taskStatsPath,
                    taskStatsRecord(record.provenance, *options.taskStatsPath), registerStaged);
  }
  if (options.analysisPath) {
    writeProvenance(*options.analysisPath,
                    taskStatsRecord(record.provenance, *options.analysisPath), registerStaged);
  }
}

// Closes the files of the batch; throws what checkResults throws. The files
// go in place together, what an interrupted batch finished too; a shard's
// only once it is done (finishShards).
void closeBatchFiles(BatchFiles& files, const ProgramOptions& options) {
  closeResultsFile(files.results);
  closeResultsFile(files.taskStats);
  closeResultsFile(files.analysis);
  checkResults(files.results);
  checkResults(files.taskStats);
  checkResults(files.analysis);
  if (options.shard) return;
  commitOutput(files.stagedTaskStats);
  commitOutput(files.stagedAnalysis);
  commitOutput(files.staged);
}

// The outputs of the batch in the resume record's order.
ResumeOutputs batchOutputs(BatchFiles& files, const ProgramOptions& options) {
  ResumeOutputs outputs;
  outputs.files = {&files.results, options.taskStatsPath ? &files.taskStats : nullptr,
                   options.analysisPath ? &files.analysis : nullptr};
  outputs.staged = {&files.staged, &files.stagedTaskStats, &files.stagedAnalysis};
  return outputs;
}

// What the batch's resume record must match.
ResumeIdentity batchIdentity(const ProgramOptions& options, const BatchSettings& settings) {
  ResumeIdentity identity = resumeIdentity(options, batchDigest(settings));
  if (options.shard) {
    identity.shard =
        std::to_string(settings.shard.index) + "/" + std::to_string(settings.shard.count);
  }
  return identity;
}

// With a record kept: writes its prefix into the opened files and fills
// `resume` with what it holds, saying so on `err`.
void startResume(std::optional<ResumeRecord>& kept, BatchResume& resume, BatchFiles& files,
                 const ProgramOptions& options, std::FILE* err) {
  if (!kept) return;
  writeResumedPrefixes(options, *kept, batchOutputs(files, options));
  resume.groups = kept->units;
  resume.rows = kept->rows;
  resume.jobs = kept->jobs;
  resume.sets = std::move(kept->sets);
  std::fprintf(err,
               "Resume: %s holds %llu whole groups and %zu task sets more; they are not run "
               "again\n",
               resumePath(*options.outputPath).c_str(),
               static_cast<unsigned long long>(resume.groups), resume.sets.size());
}

// After an interrupt: keeps what the batch finished beside -o (the groups
// the files hold, the task sets finished after them, and those an earlier
// run kept that this one did not reach), and says so on `err`.
void keepBatchWork(BatchFiles& files, const ProgramOptions& options, const BatchSettings& settings,
                   BatchOutcome& outcome, BatchResume& resume, std::FILE* err) {
  ResumeRecord record;
  record.identity = batchIdentity(options, settings);
  record.units = outcome.groupsWritten;
  record.rows = outcome.rows;
  record.jobs = outcome.jobs;
  record.sets = std::move(outcome.finished);
  const std::uint64_t reached = batchShardRange(settings).first + outcome.groupsWritten;
  for (auto& [key, set] : resume.sets) {
    if (key.first >= reached) record.sets.emplace(key, std::move(set));
  }
  if (record.units == 0 && record.sets.empty()) return;
  if (!keepResumeRecord(options, record, batchOutputs(files, options))) return;
  std::fprintf(err,
               "%s keeps the rows of %llu whole groups and of %zu task sets finished after them; "
               "the same command with -resume 1 runs the rest\n",
               resumePath(*options.outputPath).c_str(),
               static_cast<unsigned long long>(record.units), record.sets.size());
}

// The folder of -taskSetDir, opened; nothing without the option.
std::optional<TaskSetFolder> openFolder(const ProgramOptions& options,
                                        const BatchSettings& settings) {
  if (!options.taskSetDir) return std::nullopt;
  std::vector<std::string> outputs{*options.outputPath};
  if (options.taskStatsPath) outputs.push_back(*options.taskStatsPath);
  if (options.analysisPath) outputs.push_back(*options.analysisPath);
  return openTaskSetFolder(*options.taskSetDir, settings, std::move(outputs));
}

}  // namespace

// Generates and sweeps the batch (or the -shard of it), writing every row to
// -o, which is opened only once the options and ranges have passed their
// checks. Lost rows and sweep failures are thrown after the rows of the
// finished groups have been flushed. On SIGINT, SIGTERM or SIGHUP no new
// run starts, the groups that finished stay in the file, standard error
// tells how many, and the status is 128 + N.
int runBatchMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  const std::string& outputPath = *options.outputPath;
  const BatchSettings settings = batchSettings(options);
  const std::uint64_t taskSets = batchTaskSets(settings);
  const unsigned threads = workerThreads(options);
  checkBatchFits(settings, threads);
  if (options.taskStatsPath) refuseSharedFile(*options.taskStatsPath, outputPath);
  refuseRecordsOver(options);
  std::optional<TaskSetFolder> folder = openFolder(options, settings);
  std::optional<ResumeRecord> kept =
      resumeRecordFor(options, batchIdentity(options, settings), err);
  std::fprintf(out, "Seed: %u\n", settings.baseSeed);
  std::fflush(out);
  const double estimatedJobs = printLongBatchEstimate(options, settings, threads, out, err);
  BatchFiles files;
  openBatchFiles(files, options, settings, out);
  BatchResume resume;
  startResume(kept, resume, files, options, err);

  Console console(out);
  BatchEnvironment environment;
  environment.console = &console;
  environment.results = &files.results;
  if (options.taskStatsPath) environment.taskStats = &files.taskStats;
  if (options.analysisPath) environment.analysis = &files.analysis;
  environment.threads = threads;
  environment.estimatedJobs = estimatedJobs;
  environment.stop = &interruptRequested();
  if (kept) environment.resume = &resume;
  if (folder) {
    environment.generated = [&folder](const BatchGroup& group, std::uint32_t k,
                                      const TaskSet& taskSet) {
      writeFolderTaskSet(*folder, group, k, taskSet);
    };
  }
  catchInterrupts();
  RunRecord record = startSweepRecord(options, settings.baseSeed, threads);
  BatchOutcome outcome = executeBatch(settings, environment, err);
  // What a resume ran itself, which with what it took adds up to the batch.
  if (options.resume == 1)
    std::fprintf(err, "Resume: this run swept %llu task sets\n",
                 static_cast<unsigned long long>(outcome.sweepsRun));
  closeBatchFiles(files, options);
  completeBatchRecord(record, settings, outcome, folder ? &*folder : nullptr, interruptSignal());
  // An interrupted shard leaves nothing, its record neither.
  if (!options.shard) {
    writeProvenance(outputPath, record.provenance, registerStaged);
    if (options.analysisPath)
      writeProvenance(*options.analysisPath, record.provenance, registerStaged);
  }
  if (const int signal = interruptSignal(); signal != 0) {
    const int status = reportBatchInterrupt(signal, options, outcome, taskSets, err);
    keepBatchWork(files, options, settings, outcome, resume, err);
    return status;
  }
  if (options.shard) finishShards(files, options, settings, outcome, record);
  removeResumeRecord(options);
  return 0;
}

}  // namespace smsweep

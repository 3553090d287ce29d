/*
 * Opens, checks and commits the files of a run, turning each failure into an exception with a
 * message for the user. An output normally goes from openOutput, which stages it under a temporary
 * name, to commitOutput, which moves it to its final path; a device or pipe skips the staging, and
 * its StagedFile stays empty. The refuse functions compare paths before anything is written, so
 * that no output lands on another file of the run.
 */
#include "cli/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/interrupts.h"
#include "output/provenance.h"
#include "shards/shard_record.h"

namespace smsweep {

namespace {

// Throws what openResults throws for a file that failed to open or lock.
[[noreturn]] void refuseOpen(const ResultsFile& results, const std::string& path, std::FILE* out) {
  switch (openFailureOf(results)) {
    case OpenFailure::Busy:
      throw std::runtime_error(path + " is being written by another run (its lock is held)");
    case OpenFailure::CannotWrite:
      throw std::runtime_error(describeWriteFailure(results));
    case OpenFailure::CannotOpen:
    case OpenFailure::None:
      break;
  }
  // Reached only when the open itself failed; a held lock or a failed header write has thrown
  // above, without this line on `out`.
  std::fprintf(out, "Error opening file %s\n", path.c_str());
  throw std::runtime_error("cannot open " + path + ": " + std::strerror(failureErrno(results)));
}

}  // namespace

void openResults(ResultsFile& results, const std::string& path, std::FILE* out) {
  if (!openResultsFile(results, path)) refuseOpen(results, path, out);
}

void lockTaskStats(ResultsFile& taskStats, const std::string& path, bool placed, std::FILE* out) {
  taskStats.header = taskStatsHeader(placed);
  if (!lockResultsFile(taskStats, path)) refuseOpen(taskStats, path, out);
}

namespace {

// Whether `path` is something a staged file cannot replace but a run may
// write into: an existing device, pipe or socket.
bool writtenInPlace(const std::string& path) {
  struct stat status {};
  // A path that does not exist gives false, so new files are staged. stat follows links, so a link
  // to a device counts as the device.
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// An empty `holder` leaves the " on ..." part out of the message.
[[noreturn]] void throwBusy(const std::string& path, const std::string& holder) {
  throw std::runtime_error(path + " is being written by another run (its lock" +
                           (holder.empty() ? std::string() : " on " + holder) + " is held)");
}

}  // namespace

void refuseRecordOrShard(const std::string& path) {
  for (const std::string_view suffix : {std::string_view(".meta"), std::string_view(".shard")}) {
    // A path that is nothing but the suffix has no owner name in front of it and is passed over.
    if (!path.ends_with(suffix) || path.size() == suffix.size()) continue;
    const std::string owner = path.substr(0, path.size() - suffix.size());
    struct stat status {};
    // Both files must exist: out.csv.meta may be written as long as there is no out.csv beside it.
    // Only the return values matter, so one status serves both calls.
    if (stat(path.c_str(), &status) == 0 && stat(owner.c_str(), &status) == 0) {
      throw std::runtime_error(path + " is the record of " + owner +
                               "; it is left as it is (name another file)");
    }
  }
  if (const std::optional<ShardRecord> shard = finishedShardAt(path)) {
    throw std::runtime_error(path + " holds shard " + std::to_string(shard->shard.index) + "/" +
                             std::to_string(shard->shard.count) +
                             " of a batch, finished; it is left as it is (name another file)");
  }
}

void openOutput(ResultsFile& file, StagedFile& staged, const std::string& path, std::FILE* out) {
  // Comes before any removal or staging, so a refused path leaves the folder as it was.
  refuseRecordOrShard(path);
  if (writtenInPlace(path)) {
    openResults(file, path, out);
    return;
  }
  std::string busy;
  if (!removeStaleStagedFiles(path, busy)) throwBusy(path, busy);
  // Lives to the end of the function, so the opening and naming below are covered too.
  const InterruptsHeld held;  // no signal between the file's making and its registration
  if (!stageFile(staged, path)) {
    // Saved at once, because the printing and string building below may change errno.
    const int error = errno;
    if (error == EBUSY) throwBusy(path, "");
    std::fprintf(out, "Error opening file %s\n", path.c_str());
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
  }
  removeOnExit(staged.temporaryPath);
  const bool opened = openResultsFile(file, staged.temporaryPath);
  // Done before the result is looked at, so that the message of refuseOpen names the path the user
  // gave and not the temporary one.
  nameResultsFile(file, path);
  if (!opened) refuseOpen(file, path, out);
}

void requireRecordPlace(const std::string& outputPath) {
  if (writtenInPlace(outputPath)) return;
  const std::string path = provenancePath(outputPath);
  StagedFile probe;
  // EBUSY passes because it means a lock held by another run, as in openOutput, and not a place
  // where no file can be made.
  if (!stageFile(probe, path) && errno != EBUSY) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

void commitOutput(StagedFile& staged) {
  // openOutput returns early for a device or pipe and leaves this path empty, so there is nothing
  // to rename.
  if (staged.temporaryPath.empty()) return;
  if (!commitStagedFile(staged)) {
    throw std::runtime_error("cannot write " + staged.finalPath + ": " + std::strerror(errno));
  }
  // Follows a successful commit only; after a failed one the temporary file is still registered
  // for removal.
  forgetOnExit(staged.temporaryPath);
}

void startTaskStats(ResultsFile& taskStats) {
  if (!startResultsFile(taskStats)) throw std::runtime_error(describeWriteFailure(taskStats));
}

void refuseSharedFile(const std::string& taskStatsPath, const std::string& other) {
  if (!namesSameFile(taskStatsPath, other)) return;
  throw std::invalid_argument("the task statistics file " + taskStatsPath + " is " + other +
                              ", another output of the run");
}

void refuseAnalysisOver(const std::string& analysisPath, const std::vector<NamedFile>& files) {
  for (const NamedFile& file : files) {
    if (!namesSameFile(analysisPath, file.path)) continue;
    throw std::invalid_argument("the analysis file " + analysisPath + " is the " + file.what + " " +
                                file.path);
  }
}

void refuseRecordOver(const std::vector<NamedFile>& files, const NamedFile& owner,
                      const std::string& record) {
  for (const NamedFile& file : files) {
    // The owner is recognised by its address, so it has to be the element of `files` itself; a
    // copy would be compared like any other file.
    if (&file == &owner || !namesSameFile(file.path, record)) continue;
    throw std::invalid_argument(std::string("the ") + file.what + " " + file.path +
                                " is the record " + record + " of the " + owner.what + " " +
                                owner.path);
  }
}

void refuseSameFile(const std::string& inputPath, const std::string& outputPath) {
  if (!namesSameFile(inputPath, outputPath)) return;
  throw std::invalid_argument("the results file " + outputPath + " is the task-set file " +
                              inputPath + "; writing it would destroy the task set");
}

void checkResults(const ResultsFile& results) {
  // Tells of losses known at the time of the call, so it belongs after the last write.
  if (writeFailed(results)) throw std::runtime_error(describeWriteFailure(results));
}

}  // namespace smsweep

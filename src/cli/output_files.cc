#include "cli/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Throws what openResults throws for a file that failed to open or lock.
[[noreturn]] void refuseOpen(const ResultsFile& results, const std::string& path, std::FILE* out) {
  switch (results.openFailure) {
    case OpenFailure::Busy:
      throw std::runtime_error(path + " is being written by another run (its lock is held)");
    case OpenFailure::CannotWrite:
      throw std::runtime_error(describeWriteFailure(results));
    case OpenFailure::CannotOpen:
    case OpenFailure::None:
      break;
  }
  std::fprintf(out, "Error opening file %s\n", path.c_str());
  throw std::runtime_error("cannot open " + path + ": " + std::strerror(results.error));
}

}  // namespace

void openResults(ResultsFile& results, const std::string& path, std::FILE* out) {
  if (!openResultsFile(results, path)) refuseOpen(results, path, out);
}

void lockTaskStats(ResultsFile& taskStats, const std::string& path, bool placed, std::FILE* out) {
  taskStats.header = taskStatsHeader(placed);
  if (!lockResultsFile(taskStats, path)) refuseOpen(taskStats, path, out);
}

void startTaskStats(ResultsFile& taskStats) {
  if (!startResultsFile(taskStats)) throw std::runtime_error(describeWriteFailure(taskStats));
}

void refuseSharedFile(const std::string& taskStatsPath, const std::string& other) {
  if (!namesSameFile(taskStatsPath, other)) return;
  throw std::invalid_argument("the task statistics file " + taskStatsPath + " is " + other +
                              ", another output of the run");
}

void refuseRecordOver(const std::vector<NamedFile>& files, const NamedFile& owner,
                      const std::string& record) {
  for (const NamedFile& file : files) {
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
  if (results.failed) throw std::runtime_error(describeWriteFailure(results));
}

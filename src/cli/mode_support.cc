/*
 * Turns checked options into the records and thread count a mode runs with, and opens its output
 * files, raising failures as exceptions. The file functions work on a caller-owned ResultsFile:
 * the calls they wrap return false on failure and leave the cause in the record, from which the
 * message is built. The task statistics file takes two calls in order, lockTaskStats and then
 * startTaskStats, so a caller can still give up in between with the old contents in place.
 */
#include "cli/mode_support.h"

#include <sys/stat.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "common/usable_cpus.h"

namespace {

// Throws what openResults throws for a file that failed to open or lock.
[[noreturn]] void refuseOpen(const ResultsFile& results, const std::string& path, std::FILE* out) {
  switch (results.openFailure) {
    case OpenFailure::Busy:
      throw std::runtime_error(path + " is being written by another run (its lock is held)");
    case OpenFailure::CannotWrite:
      throw std::runtime_error(describeWriteFailure(results));
    // CannotOpen leaves the switch for the code below, the one path that also prints to `out`.
    // None is grouped with it so that this noreturn function throws whatever the record holds.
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

void lockTaskStats(ResultsFile& taskStats, const std::string& path, std::FILE* out) {
  // Set before the lock is taken, so the record already carries its header when startTaskStats,
  // which is passed nothing else, writes it.
  taskStats.header = kTaskStatsHeader;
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

void refuseSameFile(const std::string& inputPath, const std::string& outputPath) {
  if (!namesSameFile(inputPath, outputPath)) return;
  throw std::invalid_argument("the results file " + outputPath + " is the task-set file " +
                              inputPath + "; writing it would destroy the task set");
}

SweepParameters sweepParameters(const ProgramOptions& options) {
  SweepParameters parameters;
  parameters.hMin = options.hMin;
  parameters.hMax = options.hMax;
  parameters.hStep = options.hStep;
  parameters.thetaMin = options.thetaMin;
  parameters.thetaMax = options.thetaMax;
  parameters.thetaStep = options.thetaStep;
  parameters.thetaMinText = options.thetaMinText;
  parameters.thetaMaxText = options.thetaMaxText;
  parameters.thetaStepText = options.thetaStepText;
  parameters.lockProbability = options.lockProbability;
  parameters.cores = options.cores;
  // Only 1 turns the job columns on; an absent option is 0 and leaves them off.
  parameters.columns.jobs = options.jobs == 1;
  parameters.taskStats = options.taskStatsPath.has_value();
  // An absent or unknown name keeps the default order of SweepParameters; the null test guards the
  // dereference below. The engine is chosen the same way.
  if (options.jobOrder && findJobOrder(*options.jobOrder) != nullptr) {
    parameters.jobOrder = findJobOrder(*options.jobOrder)->order;
  }
  const EngineRow* engine = options.engine ? findEngine(*options.engine) : nullptr;
  if (engine != nullptr) parameters.engine = engine->engine;
  return parameters;
}

GeneratorKind generatorKind(const ProgramOptions& options) {
  if (!options.generator) return GeneratorKind::Capped;
  return generatorKindNamed(*options.generator).value_or(GeneratorKind::Capped);
}

std::uint32_t runSeed(const ProgramOptions& options) {
  // Tests presence, not value, so -seed 0 is used as 0.
  return options.seed ? *options.seed : randomSeed();
}

unsigned clampThreads(std::uint32_t requested, unsigned usable, unsigned poolLimit) {
  const unsigned wanted = requested > 0 ? requested : usable;
  // With 8 usable CPUs and a pool limit of 4, a request of 0 becomes 8 and then 4, and a request
  // of 2 stays 2. The outer max gives 1 even if the limit is 0.
  return std::max(1u, std::min(wanted, poolLimit));
}

unsigned workerThreads(const ProgramOptions& options) {
  // The pool's limit: a task arena asking for more slots is not given them
  // (and oneTBB prints a warning, or fails when it is torn down).
  const std::size_t poolLimit =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  // The limit is capped while still a size_t; a plain cast could wrap a huge limit to a small
  // number, even 0.
  return clampThreads(options.threads, usableCpus(),
                      static_cast<unsigned>(std::min<std::size_t>(poolLimit, UINT_MAX)));
}

void checkResults(const ResultsFile& results) {
  if (results.failed) throw std::runtime_error(describeWriteFailure(results));
}

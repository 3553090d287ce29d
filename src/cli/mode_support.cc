#include "cli/mode_support.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

bool openResultsOrReport(ResultsFile& results, const ProgramOptions& options, std::FILE* out) {
  if (openResultsFile(results, *options.outputPath)) return true;
  std::fprintf(out, "Error opening file %s\n", options.outputPath->c_str());
  return false;
}

SweepParameters sweepParameters(const ProgramOptions& options) {
  SweepParameters parameters;
  parameters.hMin = options.hMin;
  parameters.hMax = options.hMax;
  parameters.hStep = options.hStep;
  parameters.thetaMin = options.thetaMin;
  parameters.thetaMax = options.thetaMax;
  parameters.thetaStep = options.thetaStep;
  parameters.lockProbability = options.lockProbability;
  parameters.cores = options.cores;
  parameters.jobColumns = options.jobs == 1;
  return parameters;
}

std::uint32_t runSeed(const ProgramOptions& options) {
  return options.seed ? *options.seed : randomSeed();
}

unsigned workerThreads(const ProgramOptions& options) {
  if (options.threads > 0) return options.threads;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::FILE* progressStream(std::FILE* err) { return isatty(fileno(err)) ? err : nullptr; }

void checkResults(const ResultsFile& results) {
  if (results.failed) throw std::runtime_error(describeWriteFailure(results));
}

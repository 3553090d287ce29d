/*
 * Picks the worker thread count, decides whether progress is shown, and reports lost writes as an
 * exception.
 */
#include "cli/results_output.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

unsigned workerThreads(const ProgramOptions& options) {
  if (options.threads > 0) return options.threads;
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; one thread is used then.
  return hardware > 0 ? hardware : 1;
}

std::FILE* progressStream(std::FILE* err) { return isatty(fileno(err)) ? err : nullptr; }

void checkResults(const ResultsFile& results, const std::string& path) {
  if (!results.failed) return;
  std::string message = "cannot write the results file " + path;
  // The system's reason is added only when an error number was recorded.
  if (results.error != 0) message += ": " + std::string(std::strerror(results.error));
  throw std::runtime_error(message);
}

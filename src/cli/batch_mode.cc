#include <tbb/task_arena.h>

#include <string>

#include "cli/mode_support.h"
#include "cli/runners.h"
#include "experiment/batch_driver.h"
#include "experiment/progress.h"
#include "experiment/results_file.h"

// Generates and sweeps the batch, writing every row to -o. Status 1 when the
// results file cannot be opened; lost rows and sweep failures are thrown
// after the rows of the finished groups have been flushed.
int runBatchMode(const ProgramOptions& options, std::FILE* out, std::FILE* err) {
  ResultsFile results;
  results.jobColumns = options.jobs == 1;
  if (!openResultsOrReport(results, options, out)) return 1;
  BatchSettings settings;
  settings.periodMinSet = options.periodMinSet;
  settings.periodMaxSet = options.periodMaxSet;
  settings.utilMin = options.utilMin;
  settings.utilMax = options.utilMax;
  settings.utilStep = options.utilStep;
  settings.coresMin = options.coresMin;
  settings.coresMax = options.coresMax;
  settings.coresStep = options.coresStep;
  settings.sweep = sweepParameters(options);  // its core count is set per M
  settings.numTasks = options.numTasks;
  settings.taskSetCount = options.taskSetCount;
  settings.baseSeed = runSeed(options);
  settings.horizon = options.horizon;
  const std::uint64_t taskSets = batchTaskSets(settings);
  const unsigned threads = workerThreads(options);
  checkBatchFits(settings, threads);
  std::fprintf(out, "Seed: %u\n", settings.baseSeed);
  std::fflush(out);

  Console console(out);
  Progress progress;
  startProgress(progress, progressStream(err), "task sets", taskSets);
  BatchEnvironment environment;
  environment.console = &console;
  environment.progress = &progress;
  environment.results = &results;
  environment.threads = threads;
  tbb::task_arena arena(static_cast<int>(threads));
  {
    ProgressLine line{progress};
    arena.execute([&] { runBatch(settings, environment); });
  }
  closeResultsFile(results);
  checkResults(results);
  return 0;
}

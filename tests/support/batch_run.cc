/*
 * Runs one batch for a test from opening its results file to closing it, with the console text
 * captured through a temporary stream and returned beside the outcome.
 */
#include "support/batch_run.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "common/console.h"
#include "output/results_file.h"
#include "support/captured_stream.h"

namespace smsweep {

BatchRun runBatchInto(const BatchSettings& settings, const std::string& path, unsigned threads,
                      std::uint64_t memoryLimit, Progress* progress) {
  ResultsFile results;
  EXPECT_TRUE(openResultsFile(results, path)) << path;
  CapturedStream stream;
  Console console(stream.get());
  BatchEnvironment environment;
  environment.console = &console;
  environment.results = &results;
  environment.threads = threads;
  environment.memoryLimit = memoryLimit;
  environment.progress = progress;
  // The batch runs inside this arena, so parallel work it starts there shares at most `threads`
  // slots, whatever the default arena's size.
  tbb::task_arena arena(static_cast<int>(threads));
  BatchRun run;
  arena.execute([&] { run.outcome = runBatch(settings, environment); });
  EXPECT_TRUE(closeResultsFile(results)) << path;
  run.console = stream.text();
  return run;
}

}  // namespace smsweep

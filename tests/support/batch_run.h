#ifndef SMSWEEP_TESTS_SUPPORT_BATCH_RUN_H_
#define SMSWEEP_TESTS_SUPPORT_BATCH_RUN_H_

#include <cstdint>
#include <string>

#include "batch/batch_driver.h"

namespace smsweep {

// What runBatch gave and what it printed on its console.
struct BatchRun {
  BatchOutcome outcome;
  std::string console;
};

// Runs `settings` on a task arena of `threads` threads into a results file
// opened at `path` and closed after; `memoryLimit` 0 is the process's own.
// A failure to open or close the file fails the test. `progress`, when
// given, is the batch's (BatchEnvironment::progress).
BatchRun runBatchInto(const BatchSettings& settings, const std::string& path, unsigned threads,
                      std::uint64_t memoryLimit = 0, Progress* progress = nullptr);

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_BATCH_RUN_H_

#ifndef SMSWEEP_EXPERIMENT_PROGRESS_H_
#define SMSWEEP_EXPERIMENT_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "common/spin_lock.h"

// A one-line progress display (units done of total, elapsed, estimated time
// left), redrawn in place at most four times a second. Disabled when `out`
// is null; the runners enable it only when standard error is a terminal.
// addProgress may be called from any thread; the line is drawn under `lock`.
struct Progress {
  std::FILE* out = nullptr;
  const char* unit = "";
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::chrono::steady_clock::time_point start;
  std::atomic<std::int64_t> lastDrawNs{0};  // since start
  SpinLock lock;
};

void startProgress(Progress& progress, std::FILE* out, const char* unit, std::uint64_t total);
void addProgress(Progress& progress, std::uint64_t units = 1);
// Clears the line.
void finishProgress(Progress& progress);

// Clears the progress line when it goes out of scope, however the run ends.
struct ProgressLine {
  Progress& progress;
  explicit ProgressLine(Progress& shown) : progress(shown) {}
  ~ProgressLine() { finishProgress(progress); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
};

#endif  // SMSWEEP_EXPERIMENT_PROGRESS_H_

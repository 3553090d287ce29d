#ifndef SMSWEEP_OUTPUT_PROGRESS_H_
#define SMSWEEP_OUTPUT_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/console.h"
#include "common/spin_lock.h"

namespace smsweep {

// How a run shows its progress (units done of total, elapsed, estimated time
// left).
enum class ProgressStyle {
  None,
  // A live line of the console (Console::live, a terminal), redrawn in place
  // at most four times a second, cleared around every console line.
  Live,
  // Whole lines "Progress: ..." on a stream that is no terminal (a log), at
  // most one per interval, and one at the end when any came before it.
  Lines,
};

// addProgress may be called from any thread; one thread at a time draws.
struct Progress {
  ProgressStyle style = ProgressStyle::None;
  Console* console = nullptr;   // Live: the console whose live line it is
  std::FILE* lines = nullptr;   // Lines: where the lines go
  std::int64_t intervalNs = 0;  // least time between two lines or redraws
  const char* unit = "";
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  // Counting work (startWorkProgress): `done` and `total` are jobs, and the
  // items (task sets) are counted beside them, those skipped apart; null
  // when the units are the items.
  const char* itemUnit = nullptr;
  std::atomic<std::uint64_t> items{0};
  std::atomic<std::uint64_t> itemsTotal{0};
  std::atomic<std::uint64_t> itemsSkipped{0};
  std::chrono::steady_clock::time_point start;
  std::atomic<std::int64_t> lastDrawNs{0};  // since start
  SpinLock lock;                            // held while a line is written to `lines`
};

// Where a run's progress goes: the live line of `console` when `err` is a
// terminal (which then becomes the console's live stream), else lines on
// `err` every 10 s (every SMSWEEP_PROGRESS_INTERVAL_MS ms when that is set,
// for tests).
void showProgressOn(Progress& progress, Console& console, std::FILE* err);

// Starts counting; the first Lines line comes one interval after this.
void startProgress(Progress& progress, const char* unit, std::uint64_t total);
void addProgress(Progress& progress, std::uint64_t units = 1);

// Starts counting `jobs` estimated jobs of `items` items (task sets): the
// time left is that of the jobs left at the rate the jobs done took.
void startWorkProgress(Progress& progress, double jobs, const char* itemUnit, std::uint64_t items);
// Whether the units are jobs (startWorkProgress).
inline bool countsJobs(const Progress& progress) { return progress.itemUnit != nullptr; }
// An item done, or skipped with `jobs` of the estimate that will not be run:
// counting work, counted beside the jobs (which the item's runs added);
// otherwise one unit.
void addItemDone(Progress& progress);
void addItemSkipped(Progress& progress, double jobs);
// An item an earlier run finished, whose `jobs` of the estimate are not run
// again: counted done, its jobs taken off the work left.
void addItemResumed(Progress& progress, double jobs);
// Live: clears the line. Lines: writes the closing line, if any line was
// written before it.
void finishProgress(Progress& progress);

// "18/140 task sets, 2s elapsed, about 14s left": the text of a line after
// `elapsedSeconds`; without the estimate once everything is done, "about ?
// left" before anything is.
std::string progressText(std::uint64_t done, std::uint64_t total, const char* unit,
                         double elapsedSeconds);

// The text of a line that counts work: "1.2e+09/9.02e+10 jobs (27/100 task
// sets, 3 skipped), 1m04s elapsed, about 46m left". Counts from a million on
// are written as "%.3g"; the time left is that of the jobs left at the rate
// of those done.
std::string workProgressText(const Progress& progress, double elapsedSeconds);

// "42s", "3m05s", "2h07m", "3d04h": a duration rounded to whole seconds.
std::string formatDuration(double seconds);

// Finishes the progress when it goes out of scope, however the run ends.
struct ProgressLine {
  Progress& progress;
  explicit ProgressLine(Progress& shown) : progress(shown) {}
  ~ProgressLine() { finishProgress(progress); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
};

}  // namespace smsweep

#endif  // SMSWEEP_OUTPUT_PROGRESS_H_

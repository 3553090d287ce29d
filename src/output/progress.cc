/*
 * Counts finished work in atomics and shows it either as a live terminal line or as lines printed
 * at intervals. The style is chosen first, because starting a count derives the first draw time
 * from it. Counting calls end in addProgress, where threads compete to claim a draw by moving the
 * last draw time forward, so counting itself takes no lock. Finishing clears the live line or
 * prints a closing one.
 */
#include "output/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace smsweep {

namespace {

constexpr std::int64_t kLiveRedrawNs = 250'000'000;
constexpr std::int64_t kLineIntervalNs = 10'000'000'000;

// The interval of lines: 10 s, or the whole milliseconds of
// SMSWEEP_PROGRESS_INTERVAL_MS, which tests set to see the lines of a short
// run.
std::int64_t lineIntervalNs() {
  // The first character must be a digit because strtoull would also take leading spaces and a
  // sign, turning "-1" into a huge value.
  const char* text = std::getenv("SMSWEEP_PROGRESS_INTERVAL_MS");
  if (text == nullptr || *text < '0' || *text > '9') return kLineIntervalNs;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  // The one-day cap also catches strtoull's overflow result and keeps the product in nanoseconds
  // within 64 bits. Zero is accepted and makes every interval count as elapsed.
  if (*end != '\0' || ms > 86'400'000) return kLineIntervalNs;
  return static_cast<std::int64_t>(ms) * 1'000'000;
}

std::int64_t sinceStartNs(const Progress& progress) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              progress.start)
      .count();
}

// A live line is drawn under the console's lock, a line under the
// progress's own, so that no thread holds both.
void draw(Progress& progress, std::uint64_t done, std::int64_t nowNs) {
  const double elapsed = static_cast<double>(nowNs) / 1e9;
  // When jobs are counted, `done` is ignored and the text loads the counters afresh.
  const std::string text = countsJobs(progress)
                               ? workProgressText(progress, elapsed)
                               : progressText(done, progress.total.load(), progress.unit, elapsed);
  if (progress.style == ProgressStyle::Live) {
    showLiveLine(*progress.console, text);
  } else if (progress.style == ProgressStyle::Lines) {
    SpinLockGuard guard(progress.lock);
    std::fprintf(progress.lines, "Progress: %s\n", text.c_str());
    std::fflush(progress.lines);
  }
}

}  // namespace

std::string formatDuration(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 gives "1m00s" and not "60s". Smaller
  // remainders are dropped: 3725 gives "1h02m".
  const long long whole = std::llround(seconds);
  char text[48];
  if (whole >= 86400) {
    std::snprintf(text, sizeof text, "%lldd%02lldh", whole / 86400, whole / 3600 % 24);
  } else if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", whole / 3600, whole / 60 % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", whole);
  }
  return text;
}

std::string progressText(std::uint64_t done, std::uint64_t total, const char* unit,
                         double elapsedSeconds) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " " + unit + ", " +
                     formatDuration(elapsedSeconds) + " elapsed";
  // These two returns keep the unsigned subtraction from wrapping and the division from having a
  // zero divisor. The estimate assumes the average pace so far: 30 of 120 after 60 s leaves 60 *
  // 90 / 30 = 180 s, "3m00s".
  if (done >= total) return text;
  if (done == 0) return text + ", about ? left";
  const double left =
      elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done);
  return text + ", about " + formatDuration(left) + " left";
}

namespace {

// Large counts keep three significant digits, so 12345678 becomes "1.23e+07".
std::string count(std::uint64_t value) {
  if (value < 1000000) return std::to_string(value);
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
  return text;
}

}  // namespace

std::string workProgressText(const Progress& progress, double elapsedSeconds) {
  const std::uint64_t done = progress.done.load();
  // The counters are loaded one by one while other threads change them, and the total can shrink,
  // so it is raised to at least `done`.
  const std::uint64_t total = std::max(done, progress.total.load());
  std::string text = count(done) + "/" + count(total) + " " + progress.unit + " (" +
                     std::to_string(progress.items.load()) + "/" +
                     std::to_string(progress.itemsTotal.load()) + " " + progress.itemUnit;
  if (const std::uint64_t skipped = progress.itemsSkipped.load()) {
    text += ", " + std::to_string(skipped) + " skipped";
  }
  text += "), " + formatDuration(elapsedSeconds) + " elapsed";
  if (done >= total) return text;
  if (done == 0) return text + ", about ? left";
  const double left =
      elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done);
  return text + ", about " + formatDuration(left) + " left";
}

void showProgressOn(Progress& progress, Console& console, std::FILE* err) {
  if (isatty(fileno(err))) {
    console.live = err;
    progress.style = ProgressStyle::Live;
    progress.console = &console;
    progress.intervalNs = kLiveRedrawNs;
  } else {
    progress.style = ProgressStyle::Lines;
    progress.lines = err;
    progress.intervalNs = lineIntervalNs();
  }
}

// Call after showProgressOn. A live start of minus one interval makes the first elapsed time
// already long enough to draw.
void startProgress(Progress& progress, const char* unit, std::uint64_t total) {
  progress.unit = unit;
  progress.itemUnit = nullptr;
  progress.done = 0;
  progress.total = total;
  progress.start = std::chrono::steady_clock::now();
  // A live line is drawn at the first unit; lines wait one interval.
  progress.lastDrawNs = progress.style == ProgressStyle::Live ? -progress.intervalNs : 0;
}

void startWorkProgress(Progress& progress, double jobs, const char* itemUnit, std::uint64_t items) {
  // Comes before the item fields because startProgress resets itemUnit. Negative or NaN jobs
  // become 0, and fractions are cut off.
  startProgress(progress, "jobs", static_cast<std::uint64_t>(std::max(0.0, jobs)));
  progress.itemUnit = itemUnit;
  progress.items = 0;
  progress.itemsTotal = items;
  progress.itemsSkipped = 0;
}

void addItemDone(Progress& progress) {
  if (!countsJobs(progress)) {
    addProgress(progress);
    return;
  }
  progress.items.fetch_add(1);
  // Adds no jobs, but gives the changed item count a chance to be drawn.
  addProgress(progress, 0);
}

namespace {

// Takes `jobs` off the total, never below 0.
void takeOffTotal(Progress& progress, double jobs) {
  const auto taken = static_cast<std::uint64_t>(std::max(0.0, jobs));
  std::uint64_t total = progress.total.load();
  // A failed exchange reloads `total`, so the amount is limited again by the current value: taking
  // 130 from 100 leaves 0 instead of wrapping.
  while (!progress.total.compare_exchange_weak(total, total - std::min(total, taken))) {
  }
}

}  // namespace

void addItemSkipped(Progress& progress, double jobs) {
  if (!countsJobs(progress)) {
    addProgress(progress);
    return;
  }
  progress.items.fetch_add(1);
  progress.itemsSkipped.fetch_add(1);
  // The jobs leave the total instead of joining `done`, so the estimated pace rests on counted
  // work only.
  takeOffTotal(progress, jobs);
  addProgress(progress, 0);
}

void addItemResumed(Progress& progress, double jobs) {
  if (!countsJobs(progress)) {
    addProgress(progress);
    return;
  }
  progress.items.fetch_add(1);
  takeOffTotal(progress, jobs);
  addProgress(progress, 0);
}

void addProgress(Progress& progress, std::uint64_t units) {
  // fetch_add returns the earlier value, so adding `units` gives the count as of this call.
  const std::uint64_t done = progress.done.fetch_add(units) + units;
  if (progress.style == ProgressStyle::None || (units == 0 && !countsJobs(progress))) return;
  const std::int64_t now = sinceStartNs(progress);
  std::int64_t last = progress.lastDrawNs.load();
  if (now - last < progress.intervalNs) return;
  // Of threads that read the same last time, one wins and draws; the others return without
  // waiting. The strong form matters because there is no retry after a spurious failure.
  if (!progress.lastDrawNs.compare_exchange_strong(last, now)) return;
  draw(progress, done, now);
}

void finishProgress(Progress& progress) {
  switch (progress.style) {
    case ProgressStyle::None:
      return;
    case ProgressStyle::Live:
      clearLiveLine(*progress.console);
      return;
    // For lines the last draw time starts at 0 and turns positive when a line is claimed.
    case ProgressStyle::Lines:
      // A run shorter than one interval stays quiet.
      if (progress.lastDrawNs.load() > 0)
        draw(progress, progress.done.load(), sinceStartNs(progress));
      return;
  }
}

}  // namespace smsweep

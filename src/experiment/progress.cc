/*
 * Draws a single status line while threads count finished units. startProgress sets the clock and
 * counters before units are added; addProgress counts atomically and lets one of several competing
 * threads go on to draw under the lock; finishProgress erases the line. With a null stream units
 * are still counted but nothing is printed.
 */
#include "experiment/progress.h"

#include <string>

namespace {

constexpr std::int64_t kRedrawNs = 250'000'000;

// Rounds to the nearest second, then picks the form: 3725 s gives "1h02m", 125 s gives "2m05s".
std::string duration(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", whole / 3600, whole / 60 % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", whole);
  }
  return text;
}

}  // namespace

void startProgress(Progress& progress, std::FILE* out, const char* unit, std::uint64_t total) {
  progress.out = out;
  progress.unit = unit;
  progress.done = 0;
  progress.total = total;
  progress.start = std::chrono::steady_clock::now();
  // One interval in the past, so that the first addProgress draws at once.
  progress.lastDrawNs = -kRedrawNs;
}

void addProgress(Progress& progress, std::uint64_t units) {
  const std::uint64_t done = progress.done.fetch_add(units) + units;
  if (progress.out == nullptr || units == 0) return;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - progress.start)
                               .count();
  std::int64_t last = progress.lastDrawNs.load();
  if (now - last < kRedrawNs) return;
  // Of the threads that read the same last draw time, only the one that swaps in its own draws.
  if (!progress.lastDrawNs.compare_exchange_strong(last, now)) return;
  const std::uint64_t total = progress.total.load();
  const double elapsed = static_cast<double>(now) / 1e9;
  std::string left = "?";
  // Scales the elapsed time by the work left: 20 of 50 units in 10 s leave 10 * 30 / 20 = 15 s.
  if (done > 0 && total >= done) {
    left = duration(elapsed * static_cast<double>(total - done) / static_cast<double>(done));
  }
  SpinLockGuard guard(progress.lock);
  std::fprintf(progress.out, "\r\033[K%llu/%llu %s, %s elapsed, about %s left",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
               progress.unit, duration(elapsed).c_str(), left.c_str());
  std::fflush(progress.out);
}

void finishProgress(Progress& progress) {
  if (progress.out == nullptr) return;
  SpinLockGuard guard(progress.lock);
  std::fputs("\r\033[K", progress.out);
  std::fflush(progress.out);
}

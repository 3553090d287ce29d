#include "sim/release_wheel.h"

#include <algorithm>
#include <cmath>

namespace smsweep {

bool wheelFits(const std::vector<Task>& tasks) {
  for (const Task& task : tasks) {
    // The negated test also turns away a NaN period, for which both comparisons are false.
    if (!(task.period >= 1 && task.period < ReleaseWheel::kMaxPeriod) ||
        task.period != std::floor(task.period)) {
      return false;
    }
  }
  return true;
}

void resetWheel(ReleaseWheel& wheel, const std::vector<Task>& tasks) {
  double largest = 1.0;
  for (const Task& task : tasks) largest = task.period > largest ? task.period : largest;
  std::uint64_t buckets = 64;
  while (static_cast<double>(buckets) <= largest) buckets *= 2;
  wheel.mask = buckets - 1;
  wheel.heads.assign(buckets, ReleaseWheel::kNil);
  wheel.occupied.assign(buckets / 64, 0);
  wheel.next.assign(tasks.size(), ReleaseWheel::kNil);
  // Every task is due at 0.
  wheel.due.resize(tasks.size());
  for (std::uint32_t task = 0; task < tasks.size(); ++task) wheel.due[task] = task;
  wheel.first = 0;
  wheel.last = static_cast<std::uint32_t>(tasks.size());
  wheel.current = 0;
  wheel.held = static_cast<std::uint32_t>(tasks.size());
  wheel.time = tasks.empty() ? std::numeric_limits<double>::infinity() : 0.0;
}

namespace {

// The first occupied bucket from `current` on, circularly; the wheel must
// hold one.
std::uint64_t firstOccupied(const ReleaseWheel& wheel, std::uint64_t current) {
  const std::uint64_t words = wheel.occupied.size();
  std::uint64_t word = current / 64;
  // Hides the buckets before `current` in its own word; if the scan comes round to that word
  // again, it is read whole.
  std::uint64_t bits = wheel.occupied[word] & (~std::uint64_t{0} << (current % 64));
  while (bits == 0) {
    word = (word + 1) % words;
    bits = wheel.occupied[word];
  }
  return word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
}

// Below this many tasks a bucket is sorted by insertion, above it by
// std::sort: a set of 10^5 tasks puts thousands in one ms, where insertion
// is quadratic. Task indices are distinct, so either gives the one order.
constexpr std::uint32_t kInsertionSortMost = 32;

// Makes `bucket` the current one: its list moves to `due`, in task order.
void takeBucket(ReleaseWheel& wheel, std::uint64_t bucket) {
  std::uint32_t* const due = wheel.due.data();
  std::uint32_t count = 0;
  for (std::uint32_t task = wheel.heads[bucket]; task != ReleaseWheel::kNil;
       task = wheel.next[task]) {
    due[count++] = task;
  }
  if (count > kInsertionSortMost) {
    std::sort(due, due + count);
  } else {
    for (std::uint32_t j = 1; j < count; ++j) {
      const std::uint32_t task = due[j];
      std::uint32_t i = j;
      for (; i > 0 && due[i - 1] > task; --i) due[i] = due[i - 1];
      due[i] = task;
    }
  }
  wheel.heads[bucket] = ReleaseWheel::kNil;
  wheel.occupied[bucket / 64] &= ~(std::uint64_t{1} << (bucket % 64));
  wheel.first = 0;
  wheel.last = count;
  wheel.current = bucket;
}

}  // namespace

void wheelAdvance(ReleaseWheel& wheel, double after) {
  const std::uint32_t task = wheel.due[wheel.first++];
  if (after >= 0) {
    const std::uint64_t bucket = static_cast<std::uint64_t>(after) & wheel.mask;
    wheel.next[task] = wheel.heads[bucket];
    wheel.heads[bucket] = task;
    wheel.occupied[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
  } else {
    --wheel.held;
  }
  if (wheel.first < wheel.last) return;
  if (wheel.held == 0) {
    wheel.time = std::numeric_limits<double>::infinity();
    return;
  }
  const std::uint64_t found = firstOccupied(wheel, wheel.current);
  // Every pending release lies less than a wheel's turn after the current.
  wheel.time += static_cast<double>((found - wheel.current) & wheel.mask);
  takeBucket(wheel, found);
}

std::uint64_t heldBytes(const ReleaseWheel& wheel) {
  return (wheel.heads.capacity() + wheel.next.capacity() + wheel.due.capacity()) *
             sizeof(std::uint32_t) +
         wheel.occupied.capacity() * sizeof(std::uint64_t);
}

}  // namespace smsweep

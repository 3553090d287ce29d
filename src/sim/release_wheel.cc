#include "sim/release_wheel.h"

#include <cmath>

bool wheelFits(const std::vector<Task>& tasks) {
  for (const Task& task : tasks) {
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
  wheel.tails.assign(buckets, ReleaseWheel::kNil);
  wheel.occupied.assign(buckets / 64, 0);
  wheel.next.assign(tasks.size(), ReleaseWheel::kNil);
  wheel.current = 0;
  wheel.time = std::numeric_limits<double>::infinity();
  wheel.held = static_cast<std::uint32_t>(tasks.size());
  if (tasks.empty()) return;
  for (std::uint32_t task = 0; task + 1 < tasks.size(); ++task) wheel.next[task] = task + 1;
  wheel.heads[0] = 0;
  wheel.tails[0] = static_cast<std::uint32_t>(tasks.size() - 1);
  wheel.occupied[0] = 1;
  wheel.time = 0.0;
}

namespace {

// Puts `task` into bucket `bucket`, in task order. Tasks that share a
// release instant are taken from a bucket in task order and usually arrive
// at their next bucket in that order too, so they are appended after the
// bucket's highest task without a walk.
void insertTask(ReleaseWheel& wheel, std::uint64_t bucket, std::uint32_t task) {
  std::uint32_t* link = &wheel.heads[bucket];
  const std::uint64_t bit = std::uint64_t{1} << (bucket % 64);
  std::uint64_t& word = wheel.occupied[bucket / 64];
  if ((word & bit) == 0) {
    *link = task;
    wheel.next[task] = ReleaseWheel::kNil;
    wheel.tails[bucket] = task;
    word |= bit;
    return;
  }
  const std::uint32_t tail = wheel.tails[bucket];
  if (tail < task) {
    wheel.next[tail] = task;
    wheel.next[task] = ReleaseWheel::kNil;
    wheel.tails[bucket] = task;
    return;
  }
  while (*link < task) link = &wheel.next[*link];
  wheel.next[task] = *link;
  *link = task;
}

// The first occupied bucket from `current` on, circularly; the wheel must
// hold one.
std::uint64_t firstOccupied(const ReleaseWheel& wheel, std::uint64_t current) {
  const std::uint64_t words = wheel.occupied.size();
  std::uint64_t word = current / 64;
  std::uint64_t bits = wheel.occupied[word] & (~std::uint64_t{0} << (current % 64));
  while (bits == 0) {
    word = (word + 1) % words;
    bits = wheel.occupied[word];
  }
  return word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
}

}  // namespace

void wheelAdvance(ReleaseWheel& wheel, double after) {
  const std::uint64_t bucket = wheel.current;
  const std::uint32_t task = wheel.heads[bucket];
  wheel.heads[bucket] = wheel.next[task];
  if (wheel.heads[bucket] == ReleaseWheel::kNil) {
    wheel.occupied[bucket / 64] &= ~(std::uint64_t{1} << (bucket % 64));
  }
  if (after >= 0) {
    insertTask(wheel, static_cast<std::uint64_t>(after) & wheel.mask, task);
  } else {
    --wheel.held;
  }
  if (wheel.heads[bucket] != ReleaseWheel::kNil) return;
  if (wheel.held == 0) {
    wheel.time = std::numeric_limits<double>::infinity();
    return;
  }
  const std::uint64_t found = firstOccupied(wheel, bucket);
  // Every pending release lies less than a wheel's turn after the current.
  wheel.time += static_cast<double>((found - bucket) & wheel.mask);
  wheel.current = found;
}

std::uint64_t heldBytes(const ReleaseWheel& wheel) {
  return (wheel.heads.capacity() + wheel.tails.capacity() + wheel.next.capacity()) *
             sizeof(std::uint32_t) +
         wheel.occupied.capacity() * sizeof(std::uint64_t);
}

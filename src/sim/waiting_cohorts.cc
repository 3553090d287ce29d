#include "sim/waiting_cohorts.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>
#include <utility>

namespace smsweep {

namespace {

using Segments = WaitingCohorts::Segments;
using Cohort = WaitingCohorts::Cohort;
constexpr std::uint32_t kNoCohort = WaitingCohorts::kNoCohort;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void clearTables(Segments& t) {
  t.blocking.clear();
  t.lowest.clear();
  t.highest.clear();
  t.cohort.clear();
  t.end.clear();
}

std::uint32_t appendSegment(Segments& t, double blocking, double lowest, double highest,
                            std::uint32_t cohort, std::uint32_t end) {
  const auto index = static_cast<std::uint32_t>(t.blocking.size());
  t.blocking.push_back(blocking);
  t.lowest.push_back(lowest);
  t.highest.push_back(highest);
  t.cohort.push_back(cohort);
  t.end.push_back(end);
  return index;
}

void freeCohort(WaitingCohorts& w, std::uint32_t id) {
  Cohort& c = w.cohorts[id];
  c.deadlines.clear();
  c.front = 0;
  c.head = c.tail = 0;
  w.freeCohorts.push_back(id);
}

// The cohort's first live segment has no request left; a dead segment
// takes no part in splits.
void killHead(WaitingCohorts& w, Cohort& c) {
  w.segments.lowest[c.head++] = kInfinity;
  ++w.deadSegments;
}

// The open cohort takes no more requests: its deadlines are sorted and its
// one segment learns its bounds.
void closeOpen(WaitingCohorts& w) {
  if (w.open == kNoCohort) return;
  Cohort& c = w.cohorts[w.open];
  std::sort(c.deadlines.begin(), c.deadlines.end());
  w.segments.lowest[c.head] = c.deadlines.front();
  w.segments.highest[c.head] = c.deadlines.back();
  w.segments.end[c.head] = static_cast<std::uint32_t>(c.deadlines.size());
  w.open = kNoCohort;
}

bool splits(const Segments& t, std::uint32_t segment, double threshold) {
  return t.lowest[segment] <= threshold && threshold < t.highest[segment];
}

// Copies the cohort's live segments to the end of `to`, cutting the one
// that `threshold` splits when `split` (its part above the threshold takes
// `elapsed`).
void copyCohort(WaitingCohorts& w, std::uint32_t id, Segments& to, bool split, double threshold,
                double elapsed) {
  const Segments& from = w.segments;
  Cohort& c = w.cohorts[id];
  const double* deadlines = c.deadlines.data();
  const auto head = static_cast<std::uint32_t>(to.blocking.size());
  std::uint32_t start = c.front;
  for (std::uint32_t s = c.head; s < c.tail; ++s) {
    const std::uint32_t end = from.end[s];
    if (split && splits(from, s, threshold)) {
      // Deadlines start..cut-1 are not after the threshold, cut..end-1 are;
      // both parts hold requests, since the bounds lie on either side.
      const auto cut = static_cast<std::uint32_t>(
          std::upper_bound(deadlines + start, deadlines + end, threshold) - deadlines);
      appendSegment(to, from.blocking[s], from.lowest[s], deadlines[cut - 1], id, cut);
      appendSegment(to, from.blocking[s] + elapsed, deadlines[cut], from.highest[s], id, end);
    } else {
      appendSegment(to, from.blocking[s], from.lowest[s], from.highest[s], id, end);
    }
    start = end;
  }
  c.head = head;
  c.tail = static_cast<std::uint32_t>(to.blocking.size());
}

// Rebuilds the tables without dead segments, splitting as copyCohort does;
// cohorts left without requests are freed.
void rebuild(WaitingCohorts& w, bool split, double threshold, double elapsed) {
  Segments& to = w.spare;
  clearTables(to);
  const std::size_t n = w.segments.blocking.size();
  std::size_t s = 0;
  while (s < n) {
    const std::uint32_t id = w.segments.cohort[s];
    s = w.cohorts[id].tail;  // its segments run from s to its tail
    copyCohort(w, id, to, split, threshold, elapsed);
    if (w.cohorts[id].head == w.cohorts[id].tail) freeCohort(w, id);
  }
  std::swap(w.segments, w.spare);
  w.deadSegments = 0;
}

// Dead segments are dropped once they are the majority, so a pass over the
// tables costs at most twice one over the live segments.
void dropDeadSegments(WaitingCohorts& w) {
  if (2 * w.deadSegments > w.segments.blocking.size()) rebuild(w, false, 0.0, 0.0);
}

}  // namespace

void clear(WaitingCohorts& w) {
  // A cohort's segments lie together, so each cohort is met in one run.
  const std::vector<std::uint32_t>& ids = w.segments.cohort;
  for (std::size_t s = 0; s < ids.size(); ++s) {
    if (s == 0 || ids[s] != ids[s - 1]) freeCohort(w, ids[s]);
  }
  clearTables(w.segments);
  w.open = kNoCohort;
  w.waiting = 0;
  w.deadSegments = 0;
}

std::uint32_t join(WaitingCohorts& w, double deadline) {
  if (w.open == kNoCohort) {
    std::uint32_t id;
    if (w.freeCohorts.empty()) {
      id = static_cast<std::uint32_t>(w.cohorts.size());
      w.cohorts.emplace_back();
    } else {
      id = w.freeCohorts.back();
      w.freeCohorts.pop_back();
    }
    Cohort& c = w.cohorts[id];
    c.head = appendSegment(w.segments, 0.0, deadline, deadline, id, 0);
    c.tail = c.head + 1;
    w.open = id;
  }
  std::vector<double>& deadlines = w.cohorts[w.open].deadlines;
  deadlines.push_back(deadline);
  std::push_heap(deadlines.begin(), deadlines.end(), std::greater<>());
  ++w.waiting;
  return w.open;
}

double leave(WaitingCohorts& w, std::uint32_t id) {
  assert(w.waiting > 0);
  Cohort& c = w.cohorts[id];
  const double blocking = w.segments.blocking[c.head];
  if (id == w.open) {
    std::pop_heap(c.deadlines.begin(), c.deadlines.end(), std::greater<>());
    c.deadlines.pop_back();
    if (c.deadlines.empty()) {
      killHead(w, c);
      w.open = kNoCohort;
    }
  } else if (++c.front == w.segments.end[c.head]) {
    killHead(w, c);
  } else {
    w.segments.lowest[c.head] = c.deadlines[c.front];
  }
  if (--w.waiting == 0) clear(w);
  return blocking;
}

double blockingOf(const WaitingCohorts& w, std::uint32_t id, double deadline) {
  const Cohort& c = w.cohorts[id];
  if (id == w.open) return w.segments.blocking[c.head];
  const double* deadlines = c.deadlines.data();
  const auto index = static_cast<std::uint32_t>(
      std::lower_bound(deadlines + c.front, deadlines + c.deadlines.size(), deadline) - deadlines);
  const std::uint32_t* end = w.segments.end.data();
  const auto segment =
      static_cast<std::uint32_t>(std::upper_bound(end + c.head, end + c.tail, index) - end);
  assert(segment < c.tail);
  return w.segments.blocking[segment];
}

void accrueAll(WaitingCohorts& w, double elapsed) {
  closeOpen(w);
  // Dead segments take the time too; nothing reads them.
  for (double& blocking : w.segments.blocking) blocking += elapsed;
  dropDeadSegments(w);
}

void accrueAfter(WaitingCohorts& w, double threshold, double elapsed) {
  closeOpen(w);
  Segments& t = w.segments;
  double* blocking = t.blocking.data();
  const double* lowest = t.lowest.data();
  const double* highest = t.highest.data();
  const std::size_t n = t.blocking.size();
  std::size_t split = 0;
  // Without branches, so that it vectorises. A dead segment's lowest is
  // +infinity: it takes the time, which nothing reads, and is never split.
  for (std::size_t s = 0; s < n; ++s) {
    const bool after = lowest[s] > threshold;
    blocking[s] = after ? blocking[s] + elapsed : blocking[s];
    split += static_cast<std::size_t>(!after & (threshold < highest[s]));
  }
  if (split != 0) {
    rebuild(w, true, threshold, elapsed);
  } else {
    dropDeadSegments(w);
  }
}

std::uint64_t heldBytes(const WaitingCohorts& w) {
  std::uint64_t bytes =
      w.cohorts.capacity() * sizeof(Cohort) + w.freeCohorts.capacity() * sizeof(std::uint32_t);
  for (const Segments* t : {&w.segments, &w.spare}) {
    bytes +=
        (t->blocking.capacity() + t->lowest.capacity() + t->highest.capacity()) * sizeof(double) +
        (t->cohort.capacity() + t->end.capacity()) * sizeof(std::uint32_t);
  }
  for (const Cohort& c : w.cohorts) bytes += c.deadlines.capacity() * sizeof(double);
  return bytes;
}

double bytesPerWaitingRequest() {
  constexpr double perSegment = 3 * sizeof(double) + 2 * sizeof(std::uint32_t);
  return 2.0 * (2 * perSegment + sizeof(Cohort) + sizeof(std::uint32_t) + sizeof(double));
}

}  // namespace smsweep

/*
 * Keeps ready jobs in two heaps: one holds the oldest job of each task with an unstarted backlog,
 * the other the jobs that have started. After resetReady has sized the per-task arrays,
 * queueUnstarted feeds the ranges, and popReady takes the earlier of the two tops and moves the
 * range it came from on to its next job. The counting functions read the ranges without changing
 * them.
 */
#include "sim/streaming_ready.h"

#include "sim/time_grid.h"

namespace smsweep {

void resetReady(StreamingReady& ready, const std::vector<Task>& tasks) {
  ready.ranges.assign(tasks.size(), UnstartedRange{});
  ready.periods.clear();
  ready.deadlines.clear();
  ready.costs.clear();
  for (const Task& task : tasks) {
    ready.periods.push_back(task.period);
    ready.deadlines.push_back(task.deadline);
    ready.costs.push_back(task.cost);
  }
  ready.heads.clear();
  // A task has at most one key among the heads, so this room is enough for the run.
  ready.heads.reserve(tasks.size());
  ready.started.clear();
}

void queueUnstarted(StreamingReady& ready, std::uint32_t task, std::uint64_t releaseIndex,
                    double release) {
  UnstartedRange& range = ready.ranges[task];
  // With a backlog only the count grows: popReady derives later releases from headIndex, so the
  // release passed here is dropped.
  if (range.count++ > 0) return;
  range.headIndex = releaseIndex;
  range.headRelease = release;
  ready.heads.push({release + ready.deadlines[task], release, task, StreamingReady::kUnstarted});
}

ReadyKey popReady(StreamingReady& ready) {
  const ReadyLater later;
  if (ready.heads.empty() ||
      (!ready.started.empty() && later(ready.heads.top(), ready.started.top()))) {
    const ReadyKey key = ready.started.top();
    ready.started.pop();
    return key;
  }
  const ReadyKey key = ready.heads.top();
  UnstartedRange& range = ready.ranges[key.task];
  if (--range.count == 0) {
    ready.heads.pop();
  } else {
    // The next job of the range, at the time it was released.
    range.headRelease = gridTime(doubleGrid(ready.periods[key.task]), ++range.headIndex);
    ready.heads.replaceTop({range.headRelease + ready.deadlines[key.task], range.headRelease,
                            key.task, StreamingReady::kUnstarted});
  }
  return key;
}

UnstartedCount countUnstartedOf(const StreamingReady& ready, std::size_t task, double horizon) {
  const UnstartedRange& range = ready.ranges[task];
  UnstartedCount count;
  count.unfinished = range.count;
  // Deadlines grow along the range: the misses are a prefix of it.
  const TimeGrid releases = doubleGrid(ready.periods[task]);
  for (std::uint64_t k = 0; k < range.count; ++k) {
    // With period 10, deadline 10, headIndex 3, count 4 and horizon 50, the deadlines run 40, 50,
    // 60: two misses, since 50 itself counts, and the loop stops at 60.
    if (gridTime(releases, range.headIndex + k) + ready.deadlines[task] > horizon) break;
    ++count.misses;
  }
  return count;
}

UnstartedCount countUnstarted(const StreamingReady& ready, double horizon) {
  UnstartedCount count;
  for (std::size_t task = 0; task < ready.ranges.size(); ++task) {
    const UnstartedCount own = countUnstartedOf(ready, task, horizon);
    count.unfinished += own.unfinished;
    count.misses += own.misses;
  }
  return count;
}

std::uint64_t heldBytes(const StreamingReady& ready) {
  return ready.ranges.capacity() * sizeof(UnstartedRange) +
         (ready.periods.capacity() + ready.deadlines.capacity() + ready.costs.capacity()) *
             sizeof(double) +
         (ready.heads.items.capacity() + ready.started.items.capacity()) * sizeof(ReadyKey);
}

}  // namespace smsweep

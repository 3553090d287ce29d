#ifndef SMSWEEP_SIM_STREAMING_READY_H_
#define SMSWEEP_SIM_STREAMING_READY_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/binary_heap.h"
#include "workload/task.h"

namespace smsweep {

// The streaming engine's ready jobs that hold no core. A job that has never
// started is not stored: a task's jobs share its relative deadline, so its
// unstarted jobs leave in release order, and they are held as a range, the
// count of them and the release of the oldest. Jobs that have started (been
// on a core, or been granted a section) are stored one by one. Storage is
// O(tasks + started jobs), whatever the backlog.
//
// Order (the ready order of the streaming engine): earliest absolute
// deadline, then earliest release, then lowest task index. A task releases at
// most once per instant, so no two jobs share all three and the order is
// canonical; it is the order of (deadline, place in release order), since
// releases happen by time and, at one instant, in task order.

// A ready job's place in the order; `index` is its slot for a started job,
// its task for the head of an unstarted range.
struct ReadyKey {
  double deadline = 0.0;
  double release = 0.0;
  std::uint32_t task = 0;
  std::uint32_t index = 0;
};

// True when a goes after b (a later key), as BinaryHeap's Lower wants.
struct ReadyLater {
  bool operator()(const ReadyKey& a, const ReadyKey& b) const {
    // Bitwise operators: the heaps' choices take no branch.
    return (a.deadline > b.deadline) |
           ((a.deadline == b.deadline) &
            ((a.release > b.release) | ((a.release == b.release) & (a.task > b.task))));
  }
};

// A task's released jobs that have never started: `count` of them, the
// oldest its release `headIndex`, released at `headRelease`; release j of
// the task is at j x period rounded once (time_grid.h).
struct UnstartedRange {
  std::uint64_t count = 0;
  std::uint64_t headIndex = 0;
  double headRelease = 0.0;
};

struct StreamingReady {
  static constexpr std::uint32_t kUnstarted = std::numeric_limits<std::uint32_t>::max();

  std::vector<UnstartedRange> ranges;        // per task
  std::vector<double> periods;               // per task, ms
  std::vector<double> deadlines;             // per task, relative, ms
  std::vector<double> costs;                 // per task, ms: the work of a job that starts
  BinaryHeap<ReadyKey, ReadyLater> heads;    // the head of every non-empty range
  BinaryHeap<ReadyKey, ReadyLater> started;  // ready jobs that have started
};

// Empties `ready` for a run of `tasks`; storage is kept.
void resetReady(StreamingReady& ready, const std::vector<Task>& tasks);

inline bool readyEmpty(const StreamingReady& ready) {
  return ready.heads.empty() && ready.started.empty();
}

// Whether `task` has an unstarted job waiting; a job it releases then queues
// behind it.
inline bool hasUnstarted(const StreamingReady& ready, std::uint32_t task) {
  return ready.ranges[task].count > 0;
}

// Release `releaseIndex` of `task`, at `release`, does not start now and
// joins the task's range (which must be empty when it is not the successor
// of the range's last job).
void queueUnstarted(StreamingReady& ready, std::uint32_t task, std::uint64_t releaseIndex,
                    double release);

// A started job (its slot in key.index) joins the ready jobs.
inline void queueStarted(StreamingReady& ready, const ReadyKey& key) { ready.started.push(key); }

// Removes the first ready job in the order and returns its key. For the head
// of a range, key.index is StreamingReady::kUnstarted: the job has left its
// range and holds no slot yet. `ready` must not be empty.
ReadyKey popReady(StreamingReady& ready);

// The unstarted jobs at the end of a window ending at `horizon`: every one
// is unfinished, a miss when its deadline is not after the horizon.
struct UnstartedCount {
  std::uint64_t unfinished = 0;
  std::uint64_t misses = 0;
};
UnstartedCount countUnstarted(const StreamingReady& ready, double horizon);
// The same for the unstarted jobs of `task` alone.
UnstartedCount countUnstartedOf(const StreamingReady& ready, std::size_t task, double horizon);

// Bytes `ready` holds (reserved, whether used or not).
std::uint64_t heldBytes(const StreamingReady& ready);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_STREAMING_READY_H_

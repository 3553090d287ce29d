#ifndef SMSWEEP_SIM_RELEASE_WHEEL_H_
#define SMSWEEP_SIM_RELEASE_WHEEL_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "workload/task.h"

namespace smsweep {

// The streaming engine's next release of every task when every period is a
// whole number of ms below kMaxPeriod (every generated task set): a timing
// wheel with one bucket per ms. Release times then are whole numbers (k x
// period, exact in a double), and every pending one lies less than
// the wheel's size after the current time, so a bucket holds the releases of
// one instant. Order: earliest time, then lowest task index, as the release
// heap (ReleaseLater). A task joins its bucket's list in any order; when the
// wheel reaches a bucket, the bucket's tasks move to `due` and are sorted
// there. No task joins the current bucket, since every period is shorter
// than a turn of the wheel. Storage O(tasks + largest period). One run owns
// it.
struct ReleaseWheel {
  static constexpr std::uint32_t kNil = std::numeric_limits<std::uint32_t>::max();
  static constexpr double kMaxPeriod = 65536.0;

  std::uint64_t mask = 0;               // buckets - 1; buckets a power of two above every period
  std::vector<std::uint32_t> heads;     // per bucket, the first task of its list, or kNil
  std::vector<std::uint32_t> next;      // per task, the next task of its bucket's list, or kNil
  std::vector<std::uint64_t> occupied;  // a bit per bucket: its list is not empty
  std::vector<std::uint32_t> due;       // per task a place; the current bucket's tasks in order
  std::uint32_t first = 0;              // due[first, last) are not yet released
  std::uint32_t last = 0;
  std::uint64_t current = 0;                              // the bucket of the earliest release
  std::uint32_t held = 0;                                 // tasks with a release in the wheel
  double time = std::numeric_limits<double>::infinity();  // the earliest release; +inf: none
};

// Whether the wheel can hold the releases of `tasks`: every period a whole
// number of ms, at least 1 and below ReleaseWheel::kMaxPeriod.
bool wheelFits(const std::vector<Task>& tasks);

// Empties the wheel and puts every task's first release, at 0, in it;
// `tasks` must fit. Storage is kept.
void resetWheel(ReleaseWheel& wheel, const std::vector<Task>& tasks);

inline bool wheelEmpty(const ReleaseWheel& wheel) { return wheel.held == 0; }

// The task of the earliest release (the wheel must not be empty).
inline std::uint32_t wheelTop(const ReleaseWheel& wheel) { return wheel.due[wheel.first]; }

// Replaces the earliest release by its task's next one at `after`, or, when
// `after` is negative, removes it.
void wheelAdvance(ReleaseWheel& wheel, double after);

// Bytes the wheel holds (reserved, whether used or not).
std::uint64_t heldBytes(const ReleaseWheel& wheel);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_RELEASE_WHEEL_H_

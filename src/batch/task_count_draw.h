#ifndef SMSWEEP_BATCH_TASK_COUNT_DRAW_H_
#define SMSWEEP_BATCH_TASK_COUNT_DRAW_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/named_rows.h"

namespace smsweep {

// Where the task count of a batch's task sets comes from.
//
// PerGroup: one draw uniformInt(2M, n) per (utilisation, M), on one engine
// seeded 5489 whatever -seed, shared by every period pair and task set of
// that (utilisation, M); adding a core count or a utilisation to a batch
// changes the counts of the others.
//
// PerSet: every task set draws its own count, uniformInt(2M, n) (2M when
// below it), as the first draw of the engine that then draws its
// utilisations and periods (seeded from -seed and the set's place), so
// counts vary within a group, follow -seed and stay the same when other
// groups are added.
enum class TaskCountDraw : std::uint8_t { PerGroup, PerSet };

struct TaskCountDrawRow {
  TaskCountDraw draw;
  std::string_view name;  // the value of -taskCount
};

inline constexpr TaskCountDrawRow kTaskCountDraws[] = {
    {TaskCountDraw::PerGroup, "perGroup"},
    {TaskCountDraw::PerSet, "perSet"},
};

// The row named `name` exactly; null for any other text.
inline const TaskCountDrawRow* findTaskCountDraw(std::string_view name) {
  return findNamedRow(kTaskCountDraws, name);
}

inline const TaskCountDrawRow& rowOfTaskCountDraw(TaskCountDraw draw) {
  return kTaskCountDraws[static_cast<std::size_t>(draw)];
}

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_TASK_COUNT_DRAW_H_

#ifndef SMSWEEP_BATCH_TASK_SET_PLACE_H_
#define SMSWEEP_BATCH_TASK_SET_PLACE_H_

#include <cstdint>
#include <string>
#include <variant>

#include "batch/batch_plan.h"

namespace smsweep {

// A task set's place in a batch as people name it: on the command line
// (-place u,M,pair,index) and in the names of the files -taskSetDir writes.

// A place as typed: the utilisation value (one of the batch's, as the u
// column shows it), M itself, the period pair (position in -tminset and
// -tmaxset, from 0) and the task-set index (the TS column, from 0).
struct TypedPlace {
  double utilization = 0.0;
  std::uint32_t cores = 0;
  std::uint32_t periodPair = 0;
  std::uint32_t taskSetIndex = 0;
};

// The task set at a place: task set `k` of `group` (generateBatchTaskSet).
struct PlacedTaskSet {
  BatchGroup group;
  std::uint32_t k = 0;
};

// The task set of the batch at `typed`, or why the batch has none there, as
// a usage message (one line, line feed included) naming the part of the
// place that lies outside the batch's ranges. The utilisation matches a
// batch utilisation whose double equals it. Throws what utilizationValues
// throws.
std::variant<PlacedTaskSet, std::string> locateTaskSet(const BatchSettings& settings,
                                                       const TypedPlace& typed);

// How the files of a batch's task sets are named, with every number of a
// name at the width of the batch's widest, so that names sort as numbers do.
struct TaskSetNaming {
  std::size_t utilizationIntegerDigits = 1;
  std::size_t utilizationFractionDigits = 0;
  std::size_t coresDigits = 1;
  std::size_t pairDigits = 1;
  std::size_t indexDigits = 1;
};

TaskSetNaming taskSetNaming(const BatchSettings& settings);

// "u0.5-M04-pair0-set07.csv": the utilisation as the shortest decimal that
// reads back as its double, its integer part padded with zeros in front and
// its fraction with zeros behind (which keeps its value); M, pair and index
// padded with zeros in front. Each part reads back as -place takes it.
std::string taskSetFileName(const TaskSetNaming& naming, const BatchGroup& group, std::uint32_t k);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_TASK_SET_PLACE_H_

/*
 * Rebuilds single task sets of a batch from the settings, a group and an index, keeping no state
 * between calls. The seed comes from the set's place, and one engine seeded with it serves both
 * the task-count draw and the generator. A set that cannot be run can be tried again on copies
 * with coarser periods. A group is found from a place by walking the whole batch.
 */
#include "batch/batch_task_set.h"

#include <algorithm>
#include <cmath>

#include "workload/hyperperiod.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

namespace smsweep {

TaskSet generateBatchTaskSet(const BatchSettings& settings, const BatchGroup& group,
                             std::uint32_t k) {
  TaskSetPlace place = group.first;
  place.taskSetIndex += k;
  RandomEngine generatorEngine;
  seed(generatorEngine, deriveSeed(settings.baseSeed, SeedStream::Generator, place));
  // PerGroup takes nothing from the engine here, so the generator starts at the first number of
  // the stream; under PerSet it starts after the count's draw.
  const std::uint32_t taskCount =
      settings.taskCount == TaskCountDraw::PerSet
          ? drawTaskCount(generatorEngine, place.cores, settings.numTasks)
          : group.taskCount;
  const TaskSetGenerator generator{
      place.cores,       group.periodMin,    group.periodMax,           taskCount,
      group.utilization, settings.generator, settings.periodGranularity};
  return generateTaskSet(generator, generatorEngine);
}

std::optional<double> batchRunHorizon(const BatchSettings& settings, const TaskSet& taskSet) {
  return rowOf(settings.sweep.engine).horizon(taskSet, settings.horizon);
}

TaskSet withGranularity(const TaskSet& taskSet, std::uint32_t granularity) {
  TaskSet rounded = taskSet;
  const double g = granularity;
  // With g = 10, a period of 27 becomes 20, and one of 7 floors to 0 and is raised to 10.
  for (Task& task : rounded.tasks) task.period = std::max(g, std::floor(task.period / g) * g);
  return rounded;
}

std::optional<std::uint32_t> granularityThatRuns(const BatchSettings& settings,
                                                 const BatchGroup& group, const TaskSet& taskSet,
                                                 const std::function<bool(const TaskSet&)>& runs) {
  const std::uint32_t own = std::max<std::uint32_t>(1, settings.periodGranularity);
  // Starts at twice the set's own granularity, under which it is already known not to run: own 5
  // and Tmax 20 try 10, 15 and 20. The counter has 64 bits so that doubling a large value cannot
  // wrap.
  for (std::uint64_t granularity = 2 * std::uint64_t{own};
       static_cast<double>(granularity) <= group.periodMax; granularity += own) {
    if (runs(withGranularity(taskSet, static_cast<std::uint32_t>(granularity)))) {
      return static_cast<std::uint32_t>(granularity);
    }
  }
  return std::nullopt;
}

std::optional<BatchGroup> findBatchGroup(const BatchSettings& settings, const TaskSetPlace& place) {
  std::optional<BatchGroup> found;
  // Rounds down to the group's first index: 13 gives 13 - 3 = 10.
  const std::uint32_t start = place.taskSetIndex - place.taskSetIndex % kGroupSize;
  forEachBatchGroup(
      settings, GroupRange{0, batchGroupCount(settings)}, [&](const BatchGroup& group) {
        const TaskSetPlace& first = group.first;
        // The walk cannot be stopped from inside the visitor, so groups after the match are only
        // passed over.
        if (found || first.utilizationIndex != place.utilizationIndex ||
            first.cores != place.cores || first.periodPairIndex != place.periodPairIndex ||
            first.taskSetIndex != start) {
          return;
        }
        found = group;
      });
  return found;
}

}  // namespace smsweep

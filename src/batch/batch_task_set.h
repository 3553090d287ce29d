#ifndef SMSWEEP_BATCH_BATCH_TASK_SET_H_
#define SMSWEEP_BATCH_BATCH_TASK_SET_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "batch/batch_plan.h"
#include "workload/task_set.h"

namespace smsweep {

// Task set `k` (0 <= k < kGroupSize) of `group`, generated from the seed of
// its place in the batch; the same bytes wherever and whenever it is made.
// Throws GenerationRefused when the generator cannot make it.
TaskSet generateBatchTaskSet(const BatchSettings& settings, const BatchGroup& group,
                             std::uint32_t k);

// The horizon every run of `taskSet` simulates under the settings' engine and
// bound; nothing when the set cannot be simulated whole and no bound is given.
std::optional<double> batchRunHorizon(const BatchSettings& settings, const TaskSet& taskSet);

// `taskSet` with its periods rounded down to a multiple of `granularity` ms,
// never below it: for a generated set whose granularity divides it, the
// periods the generator draws under it, as its draws do not depend on the
// granularity. Only the periods change.
TaskSet withGranularity(const TaskSet& taskSet, std::uint32_t granularity);

// For a task set of `group` that cannot be run: the smallest
// -periodGranularity, a multiple of the settings' and at most the group's
// Tmax, under which `runs` holds for it (withGranularity). Nothing when no
// granularity in the period range gives a set that runs.
std::optional<std::uint32_t> granularityThatRuns(const BatchSettings& settings,
                                                 const BatchGroup& group, const TaskSet& taskSet,
                                                 const std::function<bool(const TaskSet&)>& runs);

// The group of the batch's order that holds `place`, when the settings'
// ranges hold it (its utilisation index, M, pair and task-set index); the
// task counts are drawn as the whole batch draws them.
std::optional<BatchGroup> findBatchGroup(const BatchSettings& settings, const TaskSetPlace& place);

}  // namespace smsweep

#endif  // SMSWEEP_BATCH_BATCH_TASK_SET_H_

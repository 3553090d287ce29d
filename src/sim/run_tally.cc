/*
 * Updates a task's entry in outcome.tasks by plain index, without a bounds check, so the table
 * must already be sized to the task set.
 */
#include "sim/run_tally.h"

namespace smsweep {

void tallyRelease(Simulation& s, std::uint32_t task) { ++s.outcome.tasks[task].jobs; }

void tallyCompletion(Simulation& s, const SlotOrigin& origin, double deadline, double t) {
  TaskTally& tally = s.outcome.tasks[origin.task];
  if (t > deadline) ++tally.misses;
  if (t - origin.release > tally.maxResponse) tally.maxResponse = t - origin.release;
}

void tallyBlocking(Simulation& s, std::uint32_t task, double blocking) {
  TaskTally& tally = s.outcome.tasks[task];
  if (blocking > tally.maxBlocking) tally.maxBlocking = blocking;
}

void tallyUnfinished(Simulation& s, std::uint32_t task, double deadline) {
  TaskTally& tally = s.outcome.tasks[task];
  ++tally.unfinished;
  // With a horizon of 100, a deadline of 100 is a miss and one of 100.5 is not.
  if (!(deadline > s.horizon)) ++tally.misses;
}

}  // namespace smsweep

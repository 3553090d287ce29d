/*
 * Keeps per-task counters beside the run's totals, finding the task of a job through originOf.
 * outcome.tasks is indexed unchecked, so it must hold an entry for each task, and the origin table
 * of the engine in use must cover the job.
 */
#include "sim/run_tally.h"

const SlotOrigin& originOf(const Simulation& s, std::uint32_t job) {
  return s.engine == Engine::Streaming ? s.slotOrigins[job] : s.jobOrigins[job];
}

void tallyRelease(Simulation& s, std::uint32_t job) {
  ++s.outcome.tasks[originOf(s, job).task].jobs;
}

void tallyCompletion(Simulation& s, std::uint32_t job, double t) {
  const SlotOrigin& origin = originOf(s, job);
  TaskTally& tally = s.outcome.tasks[origin.task];
  if (t > s.jobs[job].absoluteDeadline) ++tally.misses;
  // Released at 10 and completed at 25, a job has a response of 15.
  if (t - origin.release > tally.maxResponse) tally.maxResponse = t - origin.release;
}

void tallyBlocking(Simulation& s, std::uint32_t job, double blocking) {
  TaskTally& tally = s.outcome.tasks[originOf(s, job).task];
  if (blocking > tally.maxBlocking) tally.maxBlocking = blocking;
}

void tallyUnfinished(Simulation& s, std::uint32_t task, double deadline) {
  TaskTally& tally = s.outcome.tasks[task];
  ++tally.unfinished;
  if (!(deadline > s.horizon)) ++tally.misses;
}

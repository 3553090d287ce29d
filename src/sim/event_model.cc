/*
 * Finds the next completion by a linear scan, and keeps each task's jobs sequential with a busy
 * flag and a range of waiting indices.
 */
#include "sim/event_model.h"

namespace smsweep {

NextCompletion nextCompletion(const Simulation& s) {
  const double* remaining = s.coreRemaining.data();
  // Core 0 is read unconditionally, so the table needs at least one core.
  NextCompletion next{0, remaining[0]};
  for (std::uint32_t c = 1; c < s.cores; ++c) {
    if (remaining[c] < next.remaining) next = {c, remaining[c]};
  }
  return next;
}

bool deferRelease(Simulation& s, std::uint32_t task, std::uint64_t index) {
  TaskSequence& sequence = s.sequences[task];
  if (!sequence.busy) {
    sequence.busy = true;
    return false;
  }
  // Only the range's start is stored, so a task's indices must be consecutive: 7 and 8 waiting
  // give firstWaiting 7, waiting 2.
  if (sequence.waiting++ == 0) sequence.firstWaiting = index;
  return true;
}

bool nextEligible(Simulation& s, std::uint32_t task, std::uint64_t& index) {
  TaskSequence& sequence = s.sequences[task];
  if (sequence.waiting == 0) {
    sequence.busy = false;
    return false;
  }
  // busy stays true, so later releases still queue behind this job.
  index = sequence.firstWaiting++;
  --sequence.waiting;
  return true;
}

void countWaitingAtHorizon(Simulation& s, std::uint32_t task, double deadline) {
  // A deferred job never reached startRelease, so its release is counted here.
  ++s.outcome.releasedJobs;
  ++s.outcome.unfinishedJobs;
  if (!(deadline > s.horizon)) ++s.outcome.deadlineMisses;
  if (!s.outcome.tasks.empty()) {
    ++s.outcome.tasks[task].jobs;
    tallyUnfinished(s, task, deadline);
  }
}

}  // namespace smsweep

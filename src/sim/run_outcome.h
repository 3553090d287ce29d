#ifndef SMSWEEP_SIM_RUN_OUTCOME_H_
#define SMSWEEP_SIM_RUN_OUTCOME_H_

#include <cstdint>
#include <vector>

#include "sim/sm_policy.h"
#include "sim/task_tally.h"

namespace smsweep {

// The result of one simulation run over its window [0, horizon].
struct RunOutcome {
  std::uint32_t sms = 0;    // H
  std::uint32_t cores = 0;  // M
  double theta = 0.0;       // slice length, ms
  // Jobs that completed strictly after their absolute deadline, and jobs not
  // completed by the horizon whose deadline is not after it.
  std::uint64_t deadlineMisses = 0;
  // ms; the largest blocking of any request of the window: a request granted
  // by the horizon with the blocking it had when granted, a request still
  // waiting with the blocking accrued up to the horizon.
  double worstBlocking = 0.0;
  SmPolicy policy = SmPolicy::SmlpPolicy;
  // Events of a kind the loop does not know, which it ignored (a fault of the
  // engine, never of the input), and the time of the first of them, ms.
  std::uint32_t unknownEvents = 0;
  double firstUnknownEvent = 0.0;
  std::uint64_t releasedJobs = 0;    // jobs released in the window
  std::uint64_t unfinishedJobs = 0;  // jobs released but not completed by the horizon
  // Bytes the run was about to hold when it passed RunConfig::memoryCeiling,
  // where it stopped: its other counts then cover only part of its window
  // and are no result. 0 when it ran its whole window.
  std::uint64_t outgrewBytes = 0;
  // Per task, in task order, when the run was asked for them
  // (RunConfig::taskTallies); empty otherwise.
  std::vector<TaskTally> tasks;
};

}  // namespace smsweep

#endif  // SMSWEEP_SIM_RUN_OUTCOME_H_

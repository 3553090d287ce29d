#ifndef SMSWEEP_SIM_TASK_TALLY_H_
#define SMSWEEP_SIM_TASK_TALLY_H_

#include <cstdint>

namespace smsweep {

// What one run says about one task: its share of the outcome's counts, the
// longest response of its completed jobs and the worst blocking of its
// requests, by the outcome's rules.
struct TaskTally {
  std::uint64_t jobs = 0;        // released in the window
  std::uint64_t misses = 0;      // counted as the outcome's deadlineMisses are
  std::uint64_t unfinished = 0;  // not completed by the horizon
  double maxResponse = 0.0;      // ms, completion minus release; 0 when none completed
  double maxBlocking = 0.0;      // ms, as the outcome's worstBlocking, over this task's requests
};

}  // namespace smsweep

#endif  // SMSWEEP_SIM_TASK_TALLY_H_

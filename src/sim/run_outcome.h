#ifndef SMSWEEP_SIM_RUN_OUTCOME_H_
#define SMSWEEP_SIM_RUN_OUTCOME_H_

#include <cstdint>

// The result of one simulation run.
struct RunOutcome {
  std::uint32_t sms = 0;             // H
  std::uint32_t cores = 0;           // M
  double theta = 0.0;                // slice length, ms
  std::uint32_t deadlineMisses = 0;  // jobs completed strictly after their deadline
  double worstBlocking = 0.0;        // ms; largest blocking of a completed critical section
  std::uint8_t smlp = 0;             // 1: SmlpPolicy, 0: WholePoolPolicy
  std::uint32_t releasedJobs = 0;    // jobs released in the run
  std::uint32_t unfinishedJobs = 0;  // jobs released but not completed when the run ends
};

#endif  // SMSWEEP_SIM_RUN_OUTCOME_H_

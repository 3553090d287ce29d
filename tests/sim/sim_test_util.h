#ifndef SMSWEEP_TESTS_SIM_SIM_TEST_UTIL_H_
#define SMSWEEP_TESTS_SIM_SIM_TEST_UTIL_H_

#include <vector>

#include "sim/simulation.h"
#include "workload/task.h"

// A task; a non-empty `durations` table gives it a lock request.
inline Task makeTask(double cost, double period, double deadline,
                     std::vector<double> durations = {}) {
  Task task;
  task.cost = cost;
  task.period = period;
  task.deadline = deadline;
  if (!durations.empty()) {
    task.lockRequest = LockRequest{};
    task.lockRequest->durations = std::move(durations);
  }
  return task;
}

inline RunConfig runConfig(std::uint32_t sms, std::uint32_t cores, double theta, double horizon,
                           bool smlp = true) {
  RunConfig c;
  c.sms = sms;
  c.cores = cores;
  c.theta = theta;
  c.smlp = smlp;
  c.horizon = horizon;
  return c;
}

#endif  // SMSWEEP_TESTS_SIM_SIM_TEST_UTIL_H_

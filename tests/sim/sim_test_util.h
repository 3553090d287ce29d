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
                           bool smlp = true, Engine engine = Engine::Exact) {
  RunConfig c;
  c.engine = engine;
  c.sms = sms;
  c.cores = cores;
  c.theta = theta;
  c.smlp = smlp;
  c.horizon = horizon;
  return c;
}

// Both engines, for behaviour that does not depend on their tie orders.
inline constexpr Engine kEngines[] = {Engine::Exact, Engine::Streaming};

inline const char* engineName(Engine engine) {
  return engine == Engine::Exact ? "exact" : "streaming";
}

#endif  // SMSWEEP_TESTS_SIM_SIM_TEST_UTIL_H_

#ifndef SMSWEEP_WORKLOAD_TASK_H_
#define SMSWEEP_WORKLOAD_TASK_H_

#include <optional>

#include "workload/lock_request.h"

namespace smsweep {

// One periodic task. cost, period and deadline never change after creation;
// only lockRequest is replaced, between SM counts of a sweep, while no run
// reads it. The task owns its request.
struct Task {
  double cost = 0.0;      // ms of CPU work per job
  double period = 0.0;    // ms between releases
  double deadline = 0.0;  // ms after release, relative
  std::optional<LockRequest> lockRequest;
};

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_TASK_H_

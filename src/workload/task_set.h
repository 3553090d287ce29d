#ifndef SMSWEEP_WORKLOAD_TASK_SET_H_
#define SMSWEEP_WORKLOAD_TASK_SET_H_

#include <vector>

#include "workload/task.h"

namespace smsweep {

// An ordered, owning list of tasks and the sum of their utilisations.
// The order is significant: it fixes the order of the utilisation sum, of the
// hyperperiod fold, of the lock-request draws and of job creation in a run.
// totalUtilization is the plain sum of cost / period in list order (not
// divided by the core count).
struct TaskSet {
  double totalUtilization = 0.0;
  std::vector<Task> tasks;
};

// Appends `task` and then adds its cost / period to totalUtilization.
void addTask(TaskSet& taskSet, Task task);

// Replaces the content of `taskSet` with copies of source's tasks (cost,
// period and deadline; lock requests are never copied), summing anew.
void copyFrom(TaskSet& taskSet, const TaskSet& source);

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_TASK_SET_H_

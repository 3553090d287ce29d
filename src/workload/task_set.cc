#include "workload/task_set.h"

#include <utility>

namespace smsweep {

void addTask(TaskSet& taskSet, Task task) {
  const double utilization = task.cost / task.period;
  taskSet.tasks.push_back(std::move(task));
  taskSet.totalUtilization += utilization;
}

void copyFrom(TaskSet& taskSet, const TaskSet& source) {
  // Built aside so that copying a set onto itself reads an intact source.
  TaskSet copy;
  copy.tasks.reserve(source.tasks.size());
  for (const Task& task : source.tasks) {
    addTask(copy, Task{task.cost, task.period, task.deadline, std::nullopt});
  }
  taskSet = std::move(copy);
}

}  // namespace smsweep

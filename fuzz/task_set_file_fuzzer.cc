// Task-set file text through the reader. A malformed file must end in one of
// the reader's documented errors, and every task it keeps must be usable.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "workload/task_set.h"
#include "workload/task_set_file.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

bool usable(const Task& task) {
  return std::isfinite(task.cost) && std::isfinite(task.period) && std::isfinite(task.deadline) &&
         task.cost >= 0 && task.period >= 1 && task.deadline > 0 && !task.lockRequest;
}

void checkTasks(const TaskSet& taskSet) {
  for (const Task& task : taskSet.tasks) {
    if (!usable(task)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  TaskSet taskSet;
  try {
    readTaskSet(taskSet, in, "fuzz.csv");
  } catch (const std::invalid_argument& error) {
    // Every message names the input.
    if (std::string(error.what()).rfind("fuzz.csv", 0) != 0) std::abort();
  } catch (const std::out_of_range& error) {
    if (std::string(error.what()).rfind("fuzz.csv", 0) != 0) std::abort();
  }
  checkTasks(taskSet);
  return 0;
}

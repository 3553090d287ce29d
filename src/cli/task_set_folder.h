#ifndef SMSWEEP_CLI_TASK_SET_FOLDER_H_
#define SMSWEEP_CLI_TASK_SET_FOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/task_set_place.h"

namespace smsweep {

// The folder of -taskSetDir, where a batch writes every task set it
// generates, one task-set file per set named by its place
// (taskSetFileName). A shard writes the sets of its own groups.
struct TaskSetFolder {
  std::string path;
  TaskSetNaming naming;
  std::uint64_t written = 0;  // files written so far
  // The run's other outputs (-o, -taskStats), which no task set replaces.
  std::vector<std::string> outputs;
};

// Creates the folder at `path` when it is missing (with the folders above
// it) and checks that files can be made in it, and that no output of
// `outputs` lies there under the name of a task set the run writes. Throws
// std::runtime_error "PATH: reason" when it cannot be made or used, or
// names such an output.
TaskSetFolder openTaskSetFolder(const std::string& path, const BatchSettings& settings,
                                std::vector<std::string> outputs);

// Writes task set k of `group` to its file in the folder, staged: the name
// holds the whole file or what it held before, and a second signal removes
// the temporary file. Throws std::runtime_error "FILE: reason" when it
// cannot be written, when it names one of the run's outputs, and when a
// symbolic link has its name (never followed). Run on the batch's own thread:
// staging reads the umask, and no other thread of a batch creates files.
void writeFolderTaskSet(TaskSetFolder& folder, const BatchGroup& group, std::uint32_t k,
                        const TaskSet& taskSet);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_TASK_SET_FOLDER_H_

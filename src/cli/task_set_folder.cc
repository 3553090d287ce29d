#include "cli/task_set_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cli/interrupts.h"
#include "common/file_identity.h"
#include "workload/task_set_file.h"

namespace fs = std::filesystem;

TaskSetFolder openTaskSetFolder(const std::string& path, const BatchSettings& settings,
                                std::vector<std::string> outputs) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!error && !fs::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (!error && access(path.c_str(), W_OK | X_OK) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) throw std::runtime_error(path + ": " + error.message());
  return TaskSetFolder{path, taskSetNaming(settings), 0, std::move(outputs)};
}

void writeFolderTaskSet(TaskSetFolder& folder, const BatchGroup& group, std::uint32_t k,
                        const TaskSet& taskSet) {
  const std::string path =
      (fs::path(folder.path) / taskSetFileName(folder.naming, group, k)).string();
  for (const std::string& output : folder.outputs) {
    if (namesSameFile(path, output)) {
      throw std::runtime_error(path +
                               ": a task set would replace an output of the run (-o or "
                               "-taskStats); name another -taskSetDir");
    }
  }
  bool opened = false;
  if (!writeTaskSet(path, taskSet, opened, registerStaged)) {
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  ++folder.written;
}

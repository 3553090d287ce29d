/*
 * Prepares a folder for the task sets of a batch run and writes them into it one by one, without
 * replacing the run's own outputs. Opening creates the folder, checks that it can be written to
 * and compares output names with the set names to come. The returned state carries the naming, the
 * outputs and a count into each later write, which checks its own path again.
 */
#include "cli/task_set_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "batch/work_estimate.h"
#include "cli/interrupts.h"
#include "common/file_identity.h"
#include "workload/task_set_file.h"

namespace smsweep {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuseOutputInFolder(const std::string& path) {
  throw std::runtime_error(path +
                           ": a task set would replace an output of the run (-o or "
                           "-taskStats); name another -taskSetDir");
}

// Throws refuseOutputInFolder's error when an output of `outputs` lies in
// the folder under the name of one of the task sets the settings' shard
// writes there, before anything is written.
void refuseOutputsNamedLikeSets(const std::string& folder, const BatchSettings& settings,
                                const std::vector<std::string>& outputs) {
  std::vector<std::string> inFolder;
  for (const std::string& output : outputs) {
    const fs::path parent = fs::path(output).parent_path();
    // A bare output name such as "out.csv" has an empty parent path, which stands for the current
    // directory.
    if (namesSameFile(parent.empty() ? "." : parent.string(), folder)) {
      inFolder.push_back(fs::path(output).filename().string());
    }
  }
  // Spares the walk over every group of the shard when no output can collide.
  if (inFolder.empty()) return;
  const TaskSetNaming naming = taskSetNaming(settings);
  forEachBatchGroup(settings, batchShardRange(settings), [&](const BatchGroup& group) {
    for (std::uint32_t k = 0; k < kGroupSize; ++k) {
      const std::string name = taskSetFileName(naming, group, k);
      for (const std::string& output : inFolder) {
        if (output == name) refuseOutputInFolder((fs::path(folder) / name).string());
      }
    }
  });
}

}  // namespace

TaskSetFolder openTaskSetFolder(const std::string& path, const BatchSettings& settings,
                                std::vector<std::string> outputs) {
  std::error_code error;
  fs::create_directories(path, error);
  // is_directory may itself fail and set error; the last test keeps that reason from being
  // replaced by "not a directory".
  if (!error && !fs::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  // Creating a file in a directory takes both write and search permission.
  if (!error && access(path.c_str(), W_OK | X_OK) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) throw std::runtime_error(path + ": " + error.message());
  refuseOutputsNamedLikeSets(path, settings, outputs);
  return TaskSetFolder{path, taskSetNaming(settings), 0, std::move(outputs)};
}

void writeFolderTaskSet(TaskSetFolder& folder, const BatchGroup& group, std::uint32_t k,
                        const TaskSet& taskSet) {
  const std::string path =
      (fs::path(folder.path) / taskSetFileName(folder.naming, group, k)).string();
  for (const std::string& output : folder.outputs) {
    // The check at opening compared names as text; this one compares the files themselves, so it
    // also catches an output reached under another name, such as a hard link.
    if (namesSameFile(path, output)) refuseOutputInFolder(path);
  }
  // A link in the folder would have the set written over the file it leads
  // to, wherever that is.
  std::error_code noStatus;
  // symlink_status looks at the link itself, and a path that does not exist yet is simply not a
  // symlink.
  if (fs::is_symlink(fs::symlink_status(path, noStatus))) {
    throw std::runtime_error(path +
                             ": a symbolic link, which a task set never replaces nor follows; "
                             "remove it or name another -taskSetDir");
  }
  bool opened = false;
  if (!writeTaskSet(path, taskSet, opened, registerStaged)) {
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  // Reached only after a successful write, so failed sets are not counted.
  ++folder.written;
}

}  // namespace smsweep

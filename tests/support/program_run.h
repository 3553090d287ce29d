#ifndef SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_
#define SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sanitized_build.h"
#include "support/temp_dir.h"

namespace smsweep {

namespace fs = std::filesystem;

struct ProcessRun {
  int status = -1;  // -1 when the process did not exit normally
  std::string out;
  // Standard error without its "Progress: " lines, which a redirected run
  // writes every 10 s: how many a test sees depends on the machine's speed
  // (a sanitizer build, a loaded machine), so they are kept apart.
  std::string err;
  std::string progress;  // those lines
};

// Where the program's standard output goes.
enum class StandardOutput {
  File,    // stdout.txt in the directory, read back into ProcessRun::out
  Closed,  // descriptor 1 closed
  Full,    // /dev/full, which takes no byte
};

struct RunOptions {
  StandardOutput out = StandardOutput::File;
  bool inDirectory = false;  // start it in the directory, for relative paths
  // Standard error into the file of standard output (with StandardOutput::File),
  // as in a log taken with 2>&1; stderr.txt is then left empty.
  bool errorsWithOutput = false;
};

// Starts `binary` with `args` after its path as a child process, its
// standard error (and output, as `options` say) going to files in `dir`;
// -1 when it cannot be started.
pid_t startProgram(const std::string& binary, const std::vector<std::string>& args,
                   const fs::path& dir, RunOptions options = {});

// Waits for a program startProgram began and collects what it left in `dir`.
ProcessRun finishProgram(pid_t pid, const fs::path& dir);

// Runs the built program (SMSWEEP_BINARY) with a temporary directory of its
// own per test.
class ProgramTest : public testing::Test {
 protected:
  // Starts the program with `args` after its path; finish() waits for it.
  // One that a failed assertion leaves running is killed when the test ends.
  pid_t start(const std::vector<std::string>& args, RunOptions options = {}) {
    const pid_t pid = startProgram(SMSWEEP_BINARY, args, dir_, options);
    if (pid > 0) running_.push_back(pid);
    return pid;
  }
  ProcessRun finish(pid_t pid) {
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    return finishProgram(pid, dir_);
  }
  void TearDown() override {
    for (const pid_t pid : running_) {
      kill(pid, SIGKILL);
      finishProgram(pid, dir_);
    }
    running_.clear();
  }
  // Runs the program with `args` after its path and waits for it.
  ProcessRun run(const std::vector<std::string>& args, RunOptions options = {}) {
    return finish(start(args, options));
  }

  fs::path outPath() const { return dir_ / "stdout.txt"; }
  fs::path errPath() const { return dir_ / "stderr.txt"; }

  TempDir temp_;
  fs::path dir_ = temp_.path();
  std::vector<pid_t> running_;  // started and not yet finished
};

}  // namespace smsweep

#endif  // SMSWEEP_TESTS_SUPPORT_PROGRAM_RUN_H_

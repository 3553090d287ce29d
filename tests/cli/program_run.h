#ifndef SMSWEEP_TESTS_CLI_PROGRAM_RUN_H_
#define SMSWEEP_TESTS_CLI_PROGRAM_RUN_H_

// Runs the built program as a child process in a temporary directory and
// captures its exit status, standard output and standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

struct ProcessRun {
  int status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Narrows the calling thread's CPU affinity, which a spawned program
// inherits, to the first CPU it may use, for the lifetime of the object.
struct OneCpuAffinity {
  OneCpuAffinity() {
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &saved)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      active = sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OneCpuAffinity() {
    if (active) sched_setaffinity(0, sizeof saved, &saved);
  }
  OneCpuAffinity(const OneCpuAffinity&) = delete;
  OneCpuAffinity& operator=(const OneCpuAffinity&) = delete;

  cpu_set_t saved;
  bool active = false;
};

// Where the program's standard output goes.
enum class StandardOutput {
  File,    // stdout.txt in the temporary directory, read back into ProcessRun::out
  Closed,  // descriptor 1 closed
  Full,    // /dev/full, which takes no byte
};

struct RunOptions {
  StandardOutput out = StandardOutput::File;
  bool inDirectory = false;  // start it in the temporary directory, for relative paths
};

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "smsweep-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the program with `args` after its path; finish() waits for it.
  pid_t start(const std::vector<std::string>& args, RunOptions options = {}) {
    std::vector<std::string> all = {SMSWEEP_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (options.out) {
      case StandardOutput::File:
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case StandardOutput::Closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
      case StandardOutput::Full:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (options.inDirectory) posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    std::error_code ignored;
    fs::remove(outPath(), ignored);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, SMSWEEP_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << SMSWEEP_BINARY;
      return -1;
    }
    return pid;
  }

  // Waits for a program start() began and collects what it left.
  ProcessRun finish(pid_t pid) {
    ProcessRun result;
    if (pid <= 0) return result;
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
    result.out = readFile(outPath());
    result.err = readFile(errPath());
    return result;
  }

  // Runs the program with `args` after its path and waits for it.
  ProcessRun run(const std::vector<std::string>& args, RunOptions options = {}) {
    return finish(start(args, options));
  }

  fs::path outPath() const { return dir_ / "stdout.txt"; }
  fs::path errPath() const { return dir_ / "stderr.txt"; }

  fs::path dir_;
};

#endif  // SMSWEEP_TESTS_CLI_PROGRAM_RUN_H_

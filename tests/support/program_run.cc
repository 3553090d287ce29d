#include "support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/file_text.h"

extern char** environ;

ProcessRun runProgram(const std::string& binary, const std::vector<std::string>& args,
                      const fs::path& dir) {
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const fs::path outPath = dir / "stdout.txt";
  const fs::path errPath = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return result;
  }
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

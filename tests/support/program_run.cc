/*
 * Starts a program as a child process with its output sent to files, and later waits for it and
 * reads them back. The two halves share only the process id and the directory, so a test can act
 * while the program runs. Runs in the same directory reuse the same file names, so one should be
 * finished before the next starts.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <system_error>

#include "support/file_text.h"

extern char** environ;  // the process environment (POSIX), handed to every program started

namespace smsweep {

pid_t startProgram(const std::string& binary, const std::vector<std::string>& args,
                   const fs::path& dir, RunOptions options) {
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must stay unchanged until posix_spawn
  // returns.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const fs::path outPath = dir / "stdout.txt";
  const fs::path errPath = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out the file actions in the order they are added here.
  switch (options.out) {
    case StandardOutput::File:
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      break;
    case StandardOutput::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case StandardOutput::Full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Added after both descriptors are set up, so it replaces the stderr.txt just opened with a copy
  // of descriptor 1.
  if (options.errorsWithOutput) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Comes after the opens, so a relative `dir` is still resolved from this process's working
  // directory.
  if (options.inDirectory) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::error_code ignored;
  // Clears an earlier run's output; otherwise a Closed or Full run, which writes no stdout.txt,
  // would have the old text read back as its own.
  fs::remove(outPath, ignored);
  // SIGXFSZ at its default action, as from a shell, even while a
  // FileSizeLimit has this process ignore it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The signal set takes effect only with this flag; without it an ignored SIGXFSZ would stay
  // ignored in the child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return -1;
  }
  return pid;
}

namespace {

// Moves the lines of `text` that start with "Progress: " to `progress`.
void splitProgress(std::string& text, std::string& progress) {
  std::string rest;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // Moves past the line feed so each line keeps its own; a last line without one ends at the
    // text's end.
    end = end == std::string::npos ? text.size() : end + 1;
    (text.compare(at, 10, "Progress: ") == 0 ? progress : rest).append(text, at, end - at);
    at = end;
  }
  text = std::move(rest);
}

}  // namespace

ProcessRun finishProgram(pid_t pid, const fs::path& dir) {
  ProcessRun result;
  // A failed start gives -1, which waitpid would take as any child and so might collect another
  // program's exit.
  if (pid <= 0) return result;
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  // A program ended by a signal keeps status -1, but its output is still collected.
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  result.out = readFile(dir / "stdout.txt");
  result.err = readFile(dir / "stderr.txt");
  splitProgress(result.err, result.progress);
  return result;
}

}  // namespace smsweep

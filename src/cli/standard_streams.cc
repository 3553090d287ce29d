#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace smsweep {

void makeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is fd, since the ones
    // below it are valid by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

namespace {

ssize_t writeChecked(void* cookie, const char* data, std::size_t size) {
  auto& output = *static_cast<CheckedOutput*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = write(output.fd, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (output.error == 0) output.error = written < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

bool openCheckedOutput(CheckedOutput& output) {
  cookie_io_functions_t functions = {};
  functions.write = writeChecked;
  output.stream = fopencookie(&output, "w", functions);
  if (output.stream == nullptr) return false;
  // Line by line everywhere, so that a log (a file, a pipe, a batch job's
  // output) follows the run and keeps the order of lines and error lines.
  setvbuf(output.stream, nullptr, _IOLBF, BUFSIZ);
  return true;
}

int closeCheckedOutput(CheckedOutput& output) {
  if (output.stream == nullptr) return output.error;
  std::fclose(output.stream);
  output.stream = nullptr;
  return output.error;
}

namespace {

// Allocates nothing (it may run because memory ran out, and an allocation
// that threw here would abort), and only the first thread to get here
// reports; the others wait for its _exit.
[[noreturn]] void reportAndExit() {
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true)) {
    for (;;) pause();
  }
  char line[1024] = "Error: the program ended abnormally\n";
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::snprintf(line, sizeof line, "Error: %s\n", e.what());
    } catch (...) {
      std::snprintf(line, sizeof line, "Error: unknown exception\n");
    }
  }
  [[maybe_unused]] const ssize_t ignored = write(2, line, std::strlen(line));
  // Other threads may still run: end without running destructors.
  _exit(1);
}

}  // namespace

void reportUncaughtErrors() { std::set_terminate(reportAndExit); }

}  // namespace smsweep

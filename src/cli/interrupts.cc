#include "cli/interrupts.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace smsweep {

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<int> firstSignal{0};
// Set by finishInterrupts: every file is written.
std::atomic<bool> finished{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// A slot holds a path while `used` is set; the handler reads only slots
// whose flag it sees set, and a slot's text is written before its flag.
struct RemovedPath {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
RemovedPath removedOnExit[kRemovedOnExit];

// On a terminal the line starts by erasing a progress line drawn there.
constexpr char kStopping[] =
    "\r\033[KStopping after the runs in progress (press Ctrl-C again to stop at once)\n";
// Where kStopping starts: 0 when standard error is a terminal, else past the erasing.
std::atomic<int> stoppingFrom{0};

// The names of kInterrupts; null for any other signal. Safe in a handler.
const char* interruptName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return nullptr;
  }
}

// Writes `text` to standard error from the handler.
void writeError(const char* text) {
  [[maybe_unused]] const ssize_t ignored = write(2, text, std::strlen(text));
}

extern "C" void onInterrupt(int signal) {
  int none = 0;
  // The signal is stored before `finished` is read, and finishInterrupts
  // sets `finished` before it reads the signal: one of them sees the other.
  const bool first = firstSignal.compare_exchange_strong(none, signal);
  if (finished.load()) {
    // The line realMain prints for a signal that came late, should it not
    // get to print it.
    const char* name = interruptName(signal);
    writeError("Interrupted by ");
    writeError(name != nullptr ? name : "a signal");
    writeError(" after every file was written\n");
    _exit(128 + signal);
  }
  if (!first) {
    for (RemovedPath& slot : removedOnExit) {
      if (slot.used.load()) unlink(slot.path);
    }
    _exit(128 + signal);
  }
  stopFlag.store(true);
  const int from = stoppingFrom.load();
  [[maybe_unused]] const ssize_t ignored =
      write(2, kStopping + from, sizeof kStopping - 1 - static_cast<std::size_t>(from));
}

}  // namespace

void catchInterrupts() {
  finished.store(false);
  stoppingFrom.store(isatty(2) ? 0 : 4);
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Interrupted writes of the results file carry on where they were.
  action.sa_flags = SA_RESTART;
  for (const int signal : kInterrupts) sigaction(signal, &action, nullptr);
}

InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kInterrupts) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &before);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

void removeOnExit(const std::string& path) {
  if (path.size() >= sizeof removedOnExit[0].path) return;
  for (RemovedPath& slot : removedOnExit) {
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    return;
  }
}

void forgetOnExit(const std::string& path) {
  for (RemovedPath& slot : removedOnExit) {
    if (slot.used.load() && path == slot.path) slot.used.store(false);
  }
}

int finishInterrupts() {
  finished.store(true);
  return firstSignal.load();
}

const std::atomic<bool>& interruptRequested() { return stopFlag; }

int interruptSignal() { return firstSignal.load(); }

std::string signalName(int signal) {
  const char* name = interruptName(signal);
  return name != nullptr ? name : "signal " + std::to_string(signal);
}

}  // namespace smsweep

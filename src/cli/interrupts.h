#ifndef SMSWEEP_CLI_INTERRUPTS_H_
#define SMSWEEP_CLI_INTERRUPTS_H_

#include <signal.h>

#include <atomic>
#include <string>

namespace smsweep {

// SIGINT, SIGTERM and SIGHUP while a run writes its results file. The first
// of them sets the stop flag, which the sweeps read to start no new run, and
// prints "Stopping after the runs in progress (press Ctrl-C again to stop at
// once)" on standard error; the runner then writes what is complete, says so
// and ends with status 128 + N.
// A second one ends the process at once with status 128 + its number: every
// row in the file is whole already, since rows are written a whole H or
// group at a time.
//
// The flag and the signal number are process-wide, as signal handlers need;
// they are only ever set by the handler.

// Installs the handlers. Until then the signals keep their default action,
// which is harmless while nothing has been written.
void catchInterrupts();

// Files the second signal removes before it ends the process: the staged
// files of a run (a shard's results and record, a trace), which would
// otherwise stay behind under their temporary names. Up to
// kRemovedOnExit paths of up to 4095 bytes; a path that does not fit is not
// kept (and stays behind only when a second signal comes). Call with the
// path once it exists, and forgetOnExit once it has been renamed or removed.
// Not thread-safe against each other; the handler may run at any time.
inline constexpr int kRemovedOnExit = 8;
void removeOnExit(const std::string& path);
void forgetOnExit(const std::string& path);

// removeOnExit(path) when `staged`, else forgetOnExit(path): the shape a
// staged file's writer calls back with (writeProvenance).
inline void registerStaged(const std::string& path, bool staged) {
  if (staged) {
    removeOnExit(path);
  } else {
    forgetOnExit(path);
  }
}

// Holds the signals back on the calling thread while it lives (they arrive
// when it goes), so that a file can be staged and given to removeOnExit with
// no signal in between. The program's other threads, if any, must not be
// able to take them meanwhile: use before the worker pool starts.
struct InterruptsHeld {
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  sigset_t before;
};

// Called once the program has written everything and will only end: from
// now on a signal ends the process at once with status 128 + its number
// (nothing is left to stop or to remove), saying "Interrupted by SIGTERM
// after every file was written" (the line the caller prints for a signal
// that came before, too). Returns the first signal that
// came before (after the mode's own last look, say), 0 when none did.
// catchInterrupts starts over.
int finishInterrupts();

// Set once the first of the signals has arrived; safe to read from any thread.
const std::atomic<bool>& interruptRequested();

// The number of the first signal that arrived, 0 while none has.
int interruptSignal();

// "SIGINT", "SIGTERM" or "SIGHUP".
std::string signalName(int signal);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_INTERRUPTS_H_

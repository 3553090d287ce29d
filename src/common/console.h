#ifndef SMSWEEP_COMMON_CONSOLE_H_
#define SMSWEEP_COMMON_CONSOLE_H_

#include <cstdio>
#include <string>

#include "common/spin_lock.h"

namespace smsweep {

// A text stream that several threads may print to. Each consolePrint formats
// its whole text first, outside the lock, and then writes it under `lock`, so
// texts of different threads never mix within a line. The Console does not
// own `out` or `live`; a Console whose `out` is null prints nothing (a
// silenced run), though it may keep a live line.
//
// A console may keep one live line (a progress display) on the terminal
// stream `live`: it is cleared before any text is printed to `out` and drawn
// again after it, so the two never share a line.
struct Console {
  std::FILE* out = nullptr;   // null: every text is dropped
  std::FILE* live = nullptr;  // terminal stream of the live line; null: none is kept
  SpinLock lock;
  // The live line as drawn now; empty while none is shown.
  std::string liveText SMSWEEP_GUARDED_BY(lock);

  explicit Console(std::FILE* stream) : out(stream) {}
};

// The process-wide console on standard output.
Console& standardConsole();

// Formatted print to `console`, safe beside other threads. A text that cannot
// be formatted, or meant for a silenced console, is dropped.
void consolePrint(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Draws `text` (one line, no line end) as the live line in place of the one
// shown; does nothing when the console keeps no live line. Safe beside other
// threads.
void showLiveLine(Console& console, const std::string& text);

// Clears the live line, which stays cleared until the next showLiveLine.
void clearLiveLine(Console& console);

}  // namespace smsweep

#endif  // SMSWEEP_COMMON_CONSOLE_H_

#ifndef SMSWEEP_COMMON_CONSOLE_H_
#define SMSWEEP_COMMON_CONSOLE_H_

#include <cstdio>

#include "common/spin_lock.h"

// A text stream that several threads may print to. Each consolePrint formats
// its whole text first, outside the lock, and then writes it under `lock`, so
// texts of different threads never mix within a line. The Console does not
// own `out`; a Console whose `out` is null prints nothing (a silenced run).
struct Console {
  std::FILE* out = nullptr;  // null: every text is dropped
  SpinLock lock;

  explicit Console(std::FILE* stream) : out(stream) {}
};

// The process-wide console on standard output.
Console& standardConsole();

// Formatted print to `console`, safe beside other threads. A text that cannot
// be formatted, or meant for a silenced console, is dropped.
void consolePrint(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif  // SMSWEEP_COMMON_CONSOLE_H_

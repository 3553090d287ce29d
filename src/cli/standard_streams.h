#ifndef SMSWEEP_CLI_STANDARD_STREAMS_H_
#define SMSWEEP_CLI_STANDARD_STREAMS_H_

#include <cstdio>

namespace smsweep {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes the place of a standard stream.
void makeStandardDescriptorsValid();

// A stream on descriptor `fd` that remembers why its first write failed, so
// that a failure on standard output can be reported, with its reason, when
// the program ends. Line-buffered, whatever the descriptor is.
struct CheckedOutput {
  int fd = 1;
  int error = 0;  // errno of the first failed write; 0 while none failed
  std::FILE* stream = nullptr;
};

// Opens `output.stream`; false (and the stream null) when that fails.
bool openCheckedOutput(CheckedOutput& output);

// Flushes and closes the stream; returns the errno of the first failed
// write, 0 when every byte was written.
int closeCheckedOutput(CheckedOutput& output);

// From now on an error that escapes a thread (a worker pool that cannot
// start a thread, for instance) ends the process with one line
// "Error: <what>" on standard error and status 1, instead of an abort:
// one line however many threads fail at once, and also when memory has run
// out.
void reportUncaughtErrors();

}  // namespace smsweep

#endif  // SMSWEEP_CLI_STANDARD_STREAMS_H_

#ifndef SMSWEEP_CLI_REAL_MAIN_H_
#define SMSWEEP_CLI_REAL_MAIN_H_

#include <cstdio>

namespace smsweep {

// The whole program: reads the command line, runs the checks of the mode,
// calls its runner and returns the exit status. Usage and check messages go
// to `out`; an error that a runner throws is reported on `err` as one line
// "Error: <what>" with status 1. A signal that comes once the runner has
// returned 0 ends the program with 128 + N (see finishInterrupts).
int realMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_REAL_MAIN_H_

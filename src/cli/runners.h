#ifndef SMSWEEP_CLI_RUNNERS_H_
#define SMSWEEP_CLI_RUNNERS_H_

#include <cstdio>

#include "cli/program_options.h"

namespace smsweep {

// The mode runners. Each is called on the main thread with options that have
// passed the checks of its mode and returns the process exit status. `out`
// takes the mode's messages (standard output in the program), `err` its
// error lines and progress display (standard error). Errors they cannot
// handle are thrown; realMain reports them.
//
// A command line that cannot be run (an unknown parameter, an invalid value,
// an invalid mode argument, failed checks, or a configuration to trace that
// the sweep does not run) ends with this status, its messages on `out`.
inline constexpr int kUsageError = 2;

int runGenerateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err);
int runSimulateMode(const ProgramOptions& options, std::FILE* out, std::FILE* err);
int runBatchMode(const ProgramOptions& options, std::FILE* out, std::FILE* err);
int runMergeMode(const ProgramOptions& options, std::FILE* out, std::FILE* err);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_RUNNERS_H_

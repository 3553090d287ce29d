#ifndef SMSWEEP_CLI_RESULTS_OUTPUT_H_
#define SMSWEEP_CLI_RESULTS_OUTPUT_H_

#include <cstdio>
#include <string>

#include "cli/program_options.h"
#include "experiment/results_file.h"

// Worker threads of -s and -a: -threads, else the hardware threads.
unsigned workerThreads(const ProgramOptions& options);

// Standard error when it is a terminal (for the progress line), else null.
std::FILE* progressStream(std::FILE* err);

// Throws std::runtime_error naming `path` and the system's reason when
// anything written to `results` was lost.
void checkResults(const ResultsFile& results, const std::string& path);

#endif  // SMSWEEP_CLI_RESULTS_OUTPUT_H_

#ifndef SMSWEEP_CLI_MODE_SUPPORT_H_
#define SMSWEEP_CLI_MODE_SUPPORT_H_

#include <cstdio>
#include <string>

#include "cli/program_options.h"
#include "common/file_identity.h"
#include "experiment/experiment_context.h"
#include "experiment/results_file.h"
#include "workload/task_set_generator.h"

// Opens the results file at `path`. Throws std::runtime_error with the path
// and the reason when it cannot be opened (after printing "Error opening
// file %s\n" to `out`), when another run holds its lock, or when its header
// cannot be written.
void openResults(ResultsFile& results, const std::string& path, std::FILE* out);

// The task statistics file of -taskStats at `path` (kTaskStatsHeader),
// opened and locked by lockTaskStats, which fails as openResults does, and
// emptied with its header written by startTaskStats, which throws the write
// failure.
void lockTaskStats(ResultsFile& taskStats, const std::string& path, std::FILE* out);
void startTaskStats(ResultsFile& taskStats);

// Throws std::invalid_argument when `taskStatsPath` names the same existing
// file as `other` (another output of the run).
void refuseSharedFile(const std::string& taskStatsPath, const std::string& other);

// Throws std::invalid_argument when `outputPath` names the same file as
// `inputPath` (same device and inode, whatever the spelling or links).
// Nothing is thrown when either does not exist.
void refuseSameFile(const std::string& inputPath, const std::string& outputPath);

// The H x Theta ranges, lock probability and core count (-m) of the options.
SweepParameters sweepParameters(const ProgramOptions& options);

// The -generator kind (Capped when absent; the checks refused other names).
GeneratorKind generatorKind(const ProgramOptions& options);

// The -seed value, else a fresh seed from randomSeed().
std::uint32_t runSeed(const ProgramOptions& options);

// Threads for a request of `requested` (0: as many as `usable`), clamped to
// [1, poolLimit].
unsigned clampThreads(std::uint32_t requested, unsigned usable, unsigned poolLimit);

// Worker threads of -s and -a: -threads, else the CPUs this process may run
// on (usableCpus), and never more than the worker pool can run at once, so a
// larger -threads is lowered quietly. The memory check and the batch's
// groups in flight count this number.
unsigned workerThreads(const ProgramOptions& options);

// Throws std::runtime_error naming the file and the system's reason when
// anything written to `results` was lost.
void checkResults(const ResultsFile& results);

#endif  // SMSWEEP_CLI_MODE_SUPPORT_H_

#ifndef SMSWEEP_CLI_WORKER_THREADS_H_
#define SMSWEEP_CLI_WORKER_THREADS_H_

// How many worker threads the runs of -s and -a use.

#include <cstdint>

#include "cli/program_options.h"

namespace smsweep {

// Threads for a request of `requested` (0: as many as `usable`), clamped to
// [1, poolLimit].
unsigned clampThreads(std::uint32_t requested, unsigned usable, unsigned poolLimit);

// Worker threads of -s and -a: -threads, else the CPUs this process may run
// on (usableCpus), and never more than the worker pool can run at once, so a
// larger -threads is lowered quietly. The memory check and the batch's
// groups in flight count this number.
unsigned workerThreads(const ProgramOptions& options);

}  // namespace smsweep

#endif  // SMSWEEP_CLI_WORKER_THREADS_H_

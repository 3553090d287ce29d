#include "cli/worker_threads.h"

#include <tbb/global_control.h>

#include <algorithm>

#include "common/usable_cpus.h"

namespace smsweep {

unsigned clampThreads(std::uint32_t requested, unsigned usable, unsigned poolLimit) {
  const unsigned wanted = requested > 0 ? requested : usable;
  return std::max(1u, std::min(wanted, poolLimit));
}

unsigned workerThreads(const ProgramOptions& options) {
  // The pool's limit: a task arena asking for more slots is not given them
  // (and oneTBB prints a warning, or fails when it is torn down).
  const std::size_t poolLimit =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return clampThreads(options.threads, usableCpus(),
                      static_cast<unsigned>(std::min<std::size_t>(poolLimit, UINT_MAX)));
}

}  // namespace smsweep

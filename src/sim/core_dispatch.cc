#include "sim/core_dispatch.h"

std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<double>& coreDeadline) {
  std::uint32_t best = 0;
  const auto cores = static_cast<std::uint32_t>(coreJobs.size());
  if (cores == 0) return 0;
  // The best deadline is kept in a register rather than read back through
  // `best`, which would chain every step to the previous one.
  double latest = coreDeadline[0];
  for (std::uint32_t i = 0; i < cores; ++i) {
    if (coreJobs[i] == kNone) return i;
    const double deadline = coreDeadline[i];
    if (deadline > latest) {
      best = i;
      latest = deadline;
    }
  }
  return best;
}

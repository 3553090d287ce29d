/*
 * Turns a block count and a single-SM length into a table of section lengths indexed by SM count,
 * with both inputs either drawn from an engine or given by the caller.
 */
#include "sweep/make_lock_request.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace smsweep {

LockRequest makeLockRequest(RandomEngine& engine, const Task& task, std::uint32_t sms) {
  if (sms == 0) throw std::invalid_argument("a lock request needs at least one SM");
  // Drawn in its own statement so that the block count takes its words from the engine before the
  // length does.
  const std::int32_t blocks = uniformInt(engine, 1, static_cast<std::int32_t>(sms));
  return lockRequestOf(uniformReal(engine, 0.0, task.cost), blocks, sms);
}

std::int32_t blockCountOf(double fraction, std::uint32_t sms) {
  const double blocks = std::ceil(fraction * static_cast<double>(sms));
  // A fraction of 0 would give 0 blocks, hence the floor of 1; 0.3 of 4 SMs gives ceil(1.2) = 2.
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(blocks));
}

LockRequest lockRequestOf(double sequential, std::int32_t blocks, std::uint32_t sms) {
  if (sms == 0) throw std::invalid_argument("a lock request needs at least one SM");
  LockRequest request;
  request.durations.assign(std::size_t{sms} + 1, 0.0);
  request.blocks = static_cast<std::uint32_t>(blocks);
  request.durations[1] = sequential;
  const double k = static_cast<double>(blocks);
  for (std::uint32_t i = 1; i <= sms; ++i) {
    const double di = static_cast<double>(i);
    // The floor of 1 holds once i exceeds k. With k = 3, a length of 6 and 4 SMs, m is 3, 1, 1, 1
    // and the durations are 6, 2, 2, 2.
    const double m = std::max(std::ceil((k - di + 1.0) / di), 1.0);
    request.durations[i] = (m * request.durations[1]) / k;
  }
  return request;
}

}  // namespace smsweep

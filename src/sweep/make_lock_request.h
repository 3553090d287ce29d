#ifndef SMSWEEP_SWEEP_MAKE_LOCK_REQUEST_H_
#define SMSWEEP_SWEEP_MAKE_LOCK_REQUEST_H_

#include <cstdint>

#include "workload/lock_request.h"
#include "workload/random_engine.h"
#include "workload/task.h"

namespace smsweep {

// Draws a lock request for `task` and H SMs (H >= 1): first the block count
// k = uniformInt(1, H), then the single-SM length s = uniformReal(0, cost).
// With i SMs the section lasts max(ceil((k - i + 1) / i), 1) blocks of
// length durations[1] / k, computed as (m * durations[1]) / k with
// durations[1] read anew at each step (so entry 1 itself becomes (k * s) / k,
// which may differ from s in the last bit). Three words unless the block
// count draw rejects.
LockRequest makeLockRequest(RandomEngine& engine, const Task& task, std::uint32_t sms);

// The request of block count `blocks` (1..sms) and single-SM length
// `sequential` for `sms` SMs, its table computed as makeLockRequest's.
LockRequest lockRequestOf(double sequential, std::int32_t blocks, std::uint32_t sms);

// max(1, ceil(fraction x sms)) for a fraction in [0, 1]: uniform in [1, sms]
// when the fraction is uniform in (0, 1].
std::int32_t blockCountOf(double fraction, std::uint32_t sms);

}  // namespace smsweep

#endif  // SMSWEEP_SWEEP_MAKE_LOCK_REQUEST_H_

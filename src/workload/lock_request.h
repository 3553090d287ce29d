#ifndef SMSWEEP_WORKLOAD_LOCK_REQUEST_H_
#define SMSWEEP_WORKLOAD_LOCK_REQUEST_H_

#include <cstdint>
#include <vector>

namespace smsweep {

// A GPU critical section that every job of a task runs before it executes on
// a core. A task's request is a template drawn for one SM count H; runs only
// read it and keep their run-time state per job.
//
// Invariants of a drawn table: durations.size() == H + 1; durations[0] == 0.0;
// durations[1] is the section's length on one SM and the largest entry; the
// entries 1..H never increase with the index; no entry is negative (the exact
// engine orders its events by the bit patterns of their times, which a
// section end before the instant of its grant would break).
struct LockRequest {
  std::vector<double> durations;  // ms; index = number of SMs granted
  std::uint32_t blocks = 0;       // k, the block count drawn (0: not drawn)
};

}  // namespace smsweep

#endif  // SMSWEEP_WORKLOAD_LOCK_REQUEST_H_

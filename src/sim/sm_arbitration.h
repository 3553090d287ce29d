#ifndef SMSWEEP_SIM_SM_ARBITRATION_H_
#define SMSWEEP_SIM_SM_ARBITRATION_H_

#include <cstdint>

#include "sim/simulation.h"
#include "sim/sm_policy.h"

// The SM count `policy` grants a request with `durations` when `available` of
// the H = `sms` SMs are free: its row's choice in kSmPolicies.
std::uint32_t chooseSms(SmPolicy policy, const double* durations, std::uint32_t available,
                        std::uint32_t sms);

// The slice tolerance, ms: an instant within it before or after a slice
// boundary counts as that boundary, and the slice that follows is whole.
inline constexpr double kSliceTolerance = 0.0001;

// The next slice boundary after `now`: the first boundary of `slices`
// (time_grid.h) that lies at least kSliceTolerance after `now`, found from
// the boundary index in O(1). At a boundary it is the following one (for
// slices longer than the tolerance). -1.0 without slicing (step 0).
double nextSliceBoundary(const TimeGrid& slices, double now);

// Admits requests from waitingRequests into requestFifo (earliest deadline
// first, up to M admitted), then walks requestFifo from the front and grants
// each request whose section, with the policy's SM count, ends strictly
// before the next slice boundary (or always, without slicing). A request that
// does not fit is passed over; requests behind it may still be granted. A
// grant takes the SMs, removes the section's single-SM length from the job's
// CPU work, queues its RequestDone event, admits the next waiting request and
// takes the request's blocking, final from then on, into the worst blocking.
template <bool kTraced = false>  // see core_dispatch.h
void arbitrateSms(Simulation& simulation, double now);

#endif  // SMSWEEP_SIM_SM_ARBITRATION_H_

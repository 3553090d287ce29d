#ifndef SMSWEEP_SIM_SM_ARBITRATION_H_
#define SMSWEEP_SIM_SM_ARBITRATION_H_

#include <cstdint>

#include "sim/run_tally.h"
#include "sim/simulation.h"
#include "sim/sm_policy.h"
#include "sim/trace_sink.h"

namespace smsweep {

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

// nextSliceBoundary for a `now` that never decreases from one call to the
// next with `cursor` (the arbitrations of one run), mostly without a search.
inline double nextSliceBoundary(const TimeGrid& slices, GridCursor& cursor, double now) {
  if (!(slices.step > 0)) return -1.0;
  return gridTimeAfter(slices, cursor, now, kSliceTolerance);
}

// Admits waiting requests into requestFifo (earliest deadline first, up to
// M admitted), then walks requestFifo from the front and grants each request
// whose section, with the policy's SM count, ends strictly before the next
// slice boundary (or always, without slicing). A request that does not fit is
// passed over; requests behind it may still be granted. A grant takes the
// SMs, removes the section's single-SM length from the job's CPU work, queues
// the end of its section with the engine, admits the next waiting request and
// takes the request's blocking, final from then on, into the worst blocking.
//
// The waiting requests are the engine's own (`State`, see event_model.h),
// which supplies
//   bool noneWaiting(const State&)
//   std::uint32_t admitWaiting(State&, Simulation&)  // removes the first
//       // waiting request, its blocking so far in requests[], and gives it
//   void queueSectionEnd(State&, Simulation&, double finish, std::uint32_t job)
// and the job origins of the task tallies (originOf).
template <bool kTraced = false, typename State>  // kTraced: see core_dispatch.h
void arbitrateSms(Simulation& s, State& engine, double now) {
  while (!noneWaiting(engine) && s.requestFifo.size() < s.cores) {
    s.requestFifo.push_back(admitWaiting(engine, s));
  }
  if (s.availableSms == 0 || s.requestFifo.empty()) return;

  const double boundary = nextSliceBoundary(s.slices, s.boundaryCursor, now);
  std::size_t i = 0;
  while (i < s.requestFifo.size()) {
    const std::uint32_t index = s.requestFifo[i];
    JobRequest& request = s.requests[index];
    const std::uint32_t granted = chooseSms(s.policy, request.durations, s.availableSms, s.sms);
    const double finish = now + request.durations[granted];
    if (!(boundary > finish || boundary < 0)) {
      ++i;
      continue;
    }
    request.grantedSms = granted;
    // Blocking accrues no more once a request is granted.
    if (request.blocking > s.outcome.worstBlocking) s.outcome.worstBlocking = request.blocking;
    if (!s.outcome.tasks.empty()) {
      tallyBlocking(s, originOf(engine, request.job).task, request.blocking);
    }
    s.availableSms -= granted;
    s.jobs[request.job].remaining -= request.durations[1];
    queueSectionEnd(engine, s, finish, request.job);
    if constexpr (kTraced) traceGrant(*s.trace, request.job, granted, finish, request.blocking);
    if (!noneWaiting(engine)) s.requestFifo.push_back(admitWaiting(engine, s));
    s.requestFifo.erase(s.requestFifo.begin() + static_cast<std::ptrdiff_t>(i));
    if (s.availableSms == 0) return;
  }
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_SM_ARBITRATION_H_

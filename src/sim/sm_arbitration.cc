/*
 * Looks up the policy's SM choice and finds slice boundaries without a cursor, so calls need not
 * follow time order.
 */
#include "sim/sm_arbitration.h"

namespace smsweep {

std::uint32_t chooseSms(SmPolicy policy, const double* durations, std::uint32_t available,
                        std::uint32_t sms) {
  return rowOf(policy).chooseSms(durations, available, sms);
}

double nextSliceBoundary(const TimeGrid& slices, double now) {
  if (!(slices.step > 0)) return -1.0;
  return gridTime(slices, gridIndexAfter(slices, now, kSliceTolerance));
}

}  // namespace smsweep

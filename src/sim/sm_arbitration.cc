#include "sim/sm_arbitration.h"

#include <cmath>

#include "sim/trace_sink.h"

std::uint32_t smlpPolicy(const double* durations, std::uint32_t available) {
  std::uint32_t best = available;
  for (std::uint32_t j = available; j >= 1; --j) {
    if (!(durations[j] > durations[best])) best = j;
  }
  return best;
}

std::uint32_t chooseSms(SmPolicy policy, const double* durations, std::uint32_t available,
                        std::uint32_t sms) {
  return policy == SmPolicy::SmlpPolicy ? smlpPolicy(durations, available) : sms;
}

double nextSliceBoundary(double now, double theta) {
  if (!(theta > 0)) return -1.0;
  double boundary = std::ceil(now / theta) * theta;
  if (std::fabs(now - boundary) < 0.0001) boundary += theta;
  return boundary;
}

namespace {

void admitTop(Simulation& s) {
  s.requestFifo.push_back(s.waitingRequests.top().index);
  s.waitingRequests.pop();
}

}  // namespace

void arbitrateSms(Simulation& s, double now) {
  while (!s.waitingRequests.empty() && s.requestFifo.size() < s.cores) admitTop(s);
  if (s.availableSms == 0 || s.requestFifo.empty()) return;

  const double boundary = nextSliceBoundary(now, s.theta);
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
    s.availableSms -= granted;
    s.jobs[request.job].remaining -= request.durations[1];
    s.eventQueue.push({finish, request.job, EventKind::RequestDone});
    if (s.trace) [[unlikely]]
      traceGrant(*s.trace, request.job, granted, finish, request.blocking);
    if (!s.waitingRequests.empty()) admitTop(s);
    s.requestFifo.erase(s.requestFifo.begin() + static_cast<std::ptrdiff_t>(i));
    if (s.availableSms == 0) return;
  }
}

#include "sim/sm_arbitration.h"

#include "sim/run_tally.h"
#include "sim/trace_sink.h"

std::uint32_t chooseSms(SmPolicy policy, const double* durations, std::uint32_t available,
                        std::uint32_t sms) {
  return rowOf(policy).chooseSms(durations, available, sms);
}

double nextSliceBoundary(const TimeGrid& slices, double now) {
  if (!(slices.step > 0)) return -1.0;
  return gridTime(slices, gridIndexAfter(slices, now, kSliceTolerance));
}

namespace {

bool noneWaiting(const Simulation& s) {
  return s.engine == Engine::Streaming ? empty(s.waitingTree) : s.waitingRequests.empty();
}

// Moves the first waiting request to the back of requestFifo. The streaming
// engine's tree, or the exact engine's cohorts, hold the blocking accrued so
// far; the request keeps it.
void admitTop(Simulation& s) {
  if (s.engine == Engine::Streaming) {
    const WaitingEntry entry = popFirst(s.waitingTree);
    s.requests[entry.request].blocking = entry.blocking;
    s.requestFifo.push_back(entry.request);
    return;
  }
  const DeadlineEntry& top = s.waitingRequests.top();
  s.requests[top.index].blocking = leave(s.waitingCohorts, top.cohort);
  s.requestFifo.push_back(top.index);
  s.waitingRequests.pop();
}

// Inlined by force, as takeSlot in streaming_engine.cc: both instantiations of
// arbitrateSms call it.
[[gnu::always_inline]] inline void queueSectionEnd(Simulation& s, double finish,
                                                   std::uint32_t job) {
  if (s.engine == Engine::Streaming) {
    s.sectionEnds.push({finish, job, s.slotRanks[job]});
  } else {
    s.eventQueue.push({finish, job, EventKind::RequestDone});
  }
}

}  // namespace

template <bool kTraced>
void arbitrateSms(Simulation& s, double now) {
  while (!noneWaiting(s) && s.requestFifo.size() < s.cores) admitTop(s);
  if (s.availableSms == 0 || s.requestFifo.empty()) return;

  const double boundary = nextSliceBoundary(s.slices, now);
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
    if (!s.outcome.tasks.empty()) tallyBlocking(s, request.job, request.blocking);
    s.availableSms -= granted;
    s.jobs[request.job].remaining -= request.durations[1];
    queueSectionEnd(s, finish, request.job);
    if constexpr (kTraced) traceGrant(*s.trace, request.job, granted, finish, request.blocking);
    if (!noneWaiting(s)) admitTop(s);
    s.requestFifo.erase(s.requestFifo.begin() + static_cast<std::ptrdiff_t>(i));
    if (s.availableSms == 0) return;
  }
}

template void arbitrateSms<false>(Simulation&, double);
template void arbitrateSms<true>(Simulation&, double);

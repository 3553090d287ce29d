#include "sim/event_loop.h"

#include "sim/run_model.h"

namespace {

template <bool kTraced>
void handleEvent(Simulation& s, const Event& event) {
  const double t = event.time;
  switch (event.kind) {
    case EventKind::Release:
      releaseJob<kTraced>(s, s.readyQueue, event.job, t);
      break;
    case EventKind::RequestDone:
      endSection<kTraced>(s, s.readyQueue, event.job, t);
      break;
    case EventKind::JobDone:
      finishJob<kTraced>(s, s.readyQueue, event.job, t);
      break;
    case EventKind::SliceBoundary:
      startSlice<kTraced>(s, t);
      break;
    default:
      if (s.outcome.unknownEvents++ == 0) s.outcome.firstUnknownEvent = t;
      break;
  }
}

// The loop, with the model's trace hooks compiled in or out.
template <bool kTraced>
void playEvents(Simulation& s) {
  const double horizon = s.horizon;
  double now = 0.0;
  for (;;) {
    // Idle cores hold +infinity, which no queued event lies beyond.
    const NextCompletion completion = nextCompletion(s);
    const double shortest = completion.remaining;
    // A queued event goes before a completion at the same instant. Once the
    // queue is empty, only completions remain.
    Event event;
    if (!s.eventQueue.empty() && !(s.eventQueue.top().time - now > shortest)) {
      if (!(s.eventQueue.top().time <= horizon)) break;
      event = s.eventQueue.top();
      s.eventQueue.pop();
      // The job of the next queued event is read soon; fetch it meanwhile.
      if (!s.eventQueue.empty() && s.eventQueue.top().job != kNone) {
        __builtin_prefetch(&s.jobs[s.eventQueue.top().job]);
      }
    } else {
      // With every core idle the completion lies at +infinity. A completion
      // before the next queued event by the work left never lies after it,
      // even when now + shortest rounds past it: time never runs back.
      double t = now + shortest;
      if (!s.eventQueue.empty() && t > s.eventQueue.top().time) t = s.eventQueue.top().time;
      if (!(t <= horizon)) break;
      event = {t, s.coreJobs[completion.core], EventKind::JobDone};
    }
    advance(s, event.time - now);
    handleEvent<kTraced>(s, event);
    ++s.eventsHandled;
    now = event.time;
  }
  closeWindow(s, now);
}

}  // namespace

void runEventLoop(Simulation& s) {
  if (!(s.horizon > 0)) return;
  if (s.trace) {
    playEvents<true>(s);
  } else {
    playEvents<false>(s);
  }
}

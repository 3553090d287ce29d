#include "sim/event_loop.h"

#include <stdexcept>

#include "sim/run_model.h"
#include "sim/trace_sink.h"

namespace {

// Under JobOrder::Sequential, after a job of `task` completed at t: its next
// waiting job is released now. Its trace shows its release when it came and
// its becoming eligible now.
template <bool kTraced>
void releaseSuccessor(Simulation& s, std::uint32_t task, double t) {
  std::uint64_t next = 0;
  if (!nextEligible(s, task, next)) return;
  const auto job = static_cast<std::uint32_t>(next);
  if constexpr (kTraced) traceWaitingRelease(*s.trace, job, s.jobOrigins[job].release);
  releaseJob<kTraced>(s, s.readyQueue, job, t);
}

// The jobs still waiting for their predecessors at the horizon.
void closeSequences(Simulation& s) {
  for (std::uint32_t task = 0; task < s.sequences.size(); ++task) {
    const TaskSequence& sequence = s.sequences[task];
    for (std::uint64_t k = 0; k < sequence.waiting; ++k) {
      const auto job = static_cast<std::uint32_t>(sequence.firstWaiting + k);
      if (s.trace) traceWaitingRelease(*s.trace, job, s.jobOrigins[job].release);
      countWaitingAtHorizon(s, task, s.jobs[job].absoluteDeadline);
    }
  }
}

template <bool kTraced>
void handleEvent(Simulation& s, const Event& event) {
  const double t = event.time;
  switch (event.kind) {
    case EventKind::Release:
      if (!s.sequences.empty() && deferRelease(s, s.jobOrigins[event.job].task, event.job)) break;
      releaseJob<kTraced>(s, s.readyQueue, event.job, t);
      break;
    case EventKind::RequestDone:
      endSection<kTraced>(s, s.readyQueue, event.job, t);
      break;
    case EventKind::JobDone:
      finishJob<kTraced>(s, s.readyQueue, event.job, t);
      if (!s.sequences.empty()) releaseSuccessor<kTraced>(s, s.jobOrigins[event.job].task, t);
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
  closeSequences(s);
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

namespace {

// Reserves the tables for every job and event of the horizon; returns the
// job count. Throws std::length_error for 2^32 jobs or more.
std::uint64_t reserveExactTables(Simulation& s, const std::vector<Task>& tasks,
                                 const RunConfig& config) {
  std::uint64_t jobCount = 0;
  std::uint64_t requestCount = 0;
  for (const Task& task : tasks) {
    const std::uint64_t n = countReleases(task, config.horizon);
    jobCount += n;
    if (task.lockRequest) requestCount += n;
  }
  if (jobCount >= kNone) throw std::length_error("a run cannot hold 2^32 or more jobs");
  const std::uint64_t boundaryCount =
      config.theta > 0 ? gridCountBefore(s.slices, config.horizon) : 0;
  s.jobs.reserve(jobCount);
  s.requests.reserve(requestCount);
  // A job's RequestDone is pushed only after its Release has left the queue,
  // so besides the slice boundaries at most one event per job is pending.
  s.eventQueue.reserve(jobCount + boundaryCount);
  s.waitingRequests.reserve(tasks.size() + 1);
  return jobCount;
}

// Every job of the horizon with its Release event, task by task, each
// task's jobs in release order.
void createExactJobs(Simulation& s, const std::vector<Task>& tasks, double horizon) {
  for (const Task& task : tasks) {
    forEachRelease(task.period, horizon, [&s, &task](double t) {
      const auto job = static_cast<std::uint32_t>(s.jobs.size());
      Job created;
      created.remaining = task.cost;
      created.absoluteDeadline = t + task.deadline;
      if (task.lockRequest) {
        created.request = static_cast<std::uint32_t>(s.requests.size());
        JobRequest request;
        request.durations = task.lockRequest->durations.data();
        request.job = job;
        s.requests.push_back(request);
      }
      s.jobs.push_back(created);
      s.eventQueue.push({t, job, EventKind::Release});
    });
  }
}

}  // namespace

void setUpSimulation(Simulation& s, const std::vector<Task>& tasks, const RunConfig& config) {
  resetSimulation(s, tasks, config);
  s.engine = Engine::Exact;
  const std::uint64_t jobCount = reserveExactTables(s, tasks, config);
  createExactJobs(s, tasks, config.horizon);
  if (config.theta > 0) {
    forEachGridTime(s.slices, config.horizon, [&s](double t) {
      s.eventQueue.push({t, kNone, EventKind::SliceBoundary});
    });
  }
  if (config.taskTallies || config.jobOrder == JobOrder::Sequential) {
    s.jobOrigins.reserve(jobCount);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const auto task = static_cast<std::uint32_t>(i);
      forEachRelease(tasks[i].period, config.horizon, [&s, task](double t) {
        s.jobOrigins.push_back({t, task});
      });
    }
  }
  if (s.trace) {
    // The jobs were made task by task, each task's in release order.
    std::uint32_t job = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const auto number = static_cast<std::uint32_t>(i + 1);
      forEachRelease(tasks[i].period, config.horizon,
                     [&](double t) { traceJobCreated(*s.trace, job++, number, t, tasks[i]); });
    }
  }
}

#include "sim/exact_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/trace_sink.h"

namespace smsweep {

namespace {

// Under JobOrder::Sequential, after a job of `task` completed at t: its next
// waiting job is released now. Its trace shows its release when it came and
// its becoming eligible now.
template <bool kTraced>
void releaseSuccessor(Simulation& s, ExactState& e, std::uint32_t task, double t) {
  std::uint64_t next = 0;
  if (!nextEligible(s, task, next)) return;
  const auto job = static_cast<std::uint32_t>(next);
  if constexpr (kTraced) traceWaitingRelease(*s.trace, job, e.jobOrigins[job].release);
  releaseJob<kTraced>(s, e, job, t);
}

// The jobs still waiting for their predecessors at the horizon.
void closeSequences(Simulation& s, const ExactState& e) {
  for (std::uint32_t task = 0; task < s.sequences.size(); ++task) {
    const TaskSequence& sequence = s.sequences[task];
    for (std::uint64_t k = 0; k < sequence.waiting; ++k) {
      const auto job = static_cast<std::uint32_t>(sequence.firstWaiting + k);
      if (s.trace) traceWaitingRelease(*s.trace, job, e.jobOrigins[job].release);
      countWaitingAtHorizon(s, task, s.jobs[job].absoluteDeadline);
    }
  }
}

template <bool kTraced>
void handleEvent(Simulation& s, ExactState& e, const Event& event) {
  const double t = event.time;
  switch (event.kind) {
    case EventKind::Release:
      if (!s.sequences.empty() && deferRelease(s, e.jobOrigins[event.job].task, event.job)) break;
      releaseJob<kTraced>(s, e, event.job, t);
      break;
    case EventKind::RequestDone:
      endSection<kTraced>(s, e, event.job, t);
      break;
    case EventKind::JobDone:
      finishJob<kTraced>(s, e, event.job, t);
      if (!s.sequences.empty()) releaseSuccessor<kTraced>(s, e, e.jobOrigins[event.job].task, t);
      break;
    case EventKind::SliceBoundary:
      startSlice<kTraced>(s, e, t);
      break;
    default:
      if (s.outcome.unknownEvents++ == 0) s.outcome.firstUnknownEvent = t;
      break;
  }
}

// The loop, with the model's trace hooks compiled in or out.
template <bool kTraced>
void playEvents(Simulation& s, ExactState& e) {
  const double horizon = s.horizon;
  double now = 0.0;
  for (;;) {
    // Idle cores hold +infinity, which no queued event lies beyond.
    const NextCompletion completion = nextCompletion(s);
    const double shortest = completion.remaining;
    // A queued event goes before a completion at the same instant. Once the
    // queue is empty, only completions remain.
    Event event;
    if (!e.eventQueue.empty() && !(e.eventQueue.top().time - now > shortest)) {
      if (!(e.eventQueue.top().time <= horizon)) break;
      event = e.eventQueue.top();
      e.eventQueue.pop();
      // The job of the next queued event is read soon; fetch it meanwhile.
      if (!e.eventQueue.empty() && e.eventQueue.top().job != kNone) {
        __builtin_prefetch(&s.jobs[e.eventQueue.top().job]);
      }
    } else {
      // With every core idle the completion lies at +infinity. A completion
      // before the next queued event by the work left never lies after it,
      // even when now + shortest rounds past it: time never runs back.
      double t = now + shortest;
      if (!e.eventQueue.empty() && t > e.eventQueue.top().time) t = e.eventQueue.top().time;
      if (!(t <= horizon)) break;
      event = {t, s.coreJobs[completion.core], EventKind::JobDone};
    }
    advance(s, e, event.time - now);
    handleEvent<kTraced>(s, e, event);
    ++s.eventsHandled;
    now = event.time;
  }
  closeWindow(s, e, now);
  closeSequences(s, e);
}

// The untraced loop with everything it calls inlined (the model's
// operations, the heaps): most runs spend their time here.
[[gnu::flatten]] void playUntraced(Simulation& s, ExactState& e) { playEvents<false>(s, e); }

}  // namespace

void runEventLoop(ExactState& e) {
  Simulation& s = e.model;
  if (!(s.horizon > 0)) return;
  if (s.trace) {
    playEvents<true>(s, e);
  } else {
    playUntraced(s, e);
  }
}

namespace {

// Reserves the tables for every job and event of the horizon; returns the
// job count. Throws std::length_error for 2^32 jobs or more.
std::uint64_t reserveExactTables(Simulation& s, ExactState& e, const std::vector<Task>& tasks,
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
  if (jobCount + boundaryCount > e.eventQueue.items.capacity())
    e.eventQueue.reserve(
        std::max<std::uint64_t>(jobCount + boundaryCount, 2 * e.eventQueue.items.capacity()));
  e.waitingRequests.reserve(tasks.size() + 1);
  e.readyQueue.reserve(tasks.size() + config.cores);
  return jobCount;
}

// Every job of the horizon with its Release event, task by task, each
// task's jobs in release order.
void createExactJobs(Simulation& s, ExactState& e, const std::vector<Task>& tasks, double horizon) {
  for (const Task& task : tasks) {
    forEachRelease(task.period, horizon, [&s, &e, &task](double t) {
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
      e.eventQueue.push({t, job, EventKind::Release});
    });
  }
}

}  // namespace

void setUpExact(ExactState& e, const std::vector<Task>& tasks, const RunConfig& config) {
  Simulation& s = e.model;
  resetSimulation(s, tasks, config);
  // A state may be set up again for another run; its storage is reused.
  e.eventQueue.clear();
  e.readyQueue.clear();
  e.waitingRequests.clear();
  clear(e.waitingCohorts);
  e.jobOrigins.clear();
  e.memoryCeiling = config.memoryCeiling;
  e.memoryAllowance = config.memoryAllowance;
  const std::uint64_t jobCount = reserveExactTables(s, e, tasks, config);
  createExactJobs(s, e, tasks, config.horizon);
  if (config.theta > 0) {
    forEachGridTime(s.slices, config.horizon, [&e](double t) {
      e.eventQueue.push({t, kNone, EventKind::SliceBoundary});
    });
  }
  if (config.taskTallies || config.jobOrder == JobOrder::Sequential) {
    e.jobOrigins.reserve(jobCount);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const auto task = static_cast<std::uint32_t>(i);
      forEachRelease(tasks[i].period, config.horizon, [&e, task](double t) {
        e.jobOrigins.push_back({t, task});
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

void checkExactGrowth(ExactState& e, bool waiting) {
  if (e.memoryCeiling == 0) return;
  const auto& queue = waiting ? e.waitingRequests.items : e.readyQueue.items;
  std::uint64_t growing = std::max<std::uint64_t>(1, 2 * queue.capacity()) * sizeof(DeadlineEntry);
  if (waiting) growing += heldBytes(e.waitingCohorts);
  const std::uint64_t held = heldBytes(e) + growing;
  if (held <= e.memoryCeiling) return;
  if (e.memoryAllowance != nullptr && e.memoryAllowance->grow(held)) {
    e.memoryCeiling = held;
    return;
  }
  throw RunOutgrewMemory(held, e.model.sms, e.model.theta);
}

std::uint64_t heldBytes(const ExactState& e) {
  return heldBytes(e.model) + e.eventQueue.items.capacity() * sizeof(Event) +
         (e.readyQueue.items.capacity() + e.waitingRequests.items.capacity()) *
             sizeof(DeadlineEntry) +
         heldBytes(e.waitingCohorts) + e.jobOrigins.capacity() * sizeof(SlotOrigin);
}

namespace {

constexpr double kHugeBlock = 2.0 * 1048576.0;

// Bytes a table of the exact engine of `bytes` takes in memory: one of
// 2 MiB or more is advised as huge pages (BigTableAllocator), which the
// kernel backs in whole 2 MiB blocks once touched.
double exactTableBytes(double bytes) {
  constexpr double kBlock = kHugeBlock;
  if (bytes < kBlock) return bytes;
  return std::ceil(bytes / kBlock) * kBlock;
}

}  // namespace

// Every job and event of the horizon, reserved at set-up (the job table,
// the request table, the event queue, each in whole 2 MiB blocks), and the
// queues that grow with a backlog, as storage grows: up to three times
// what is used while a queue doubles. Ready jobs pile up when the tasks
// need more than the cores can give (utilisation U above M), by the share
// of their work the cores cannot serve, 1 - M / U, of the jobs released. A
// task's requests wait a few at a time while the SMs keep up, which is
// what is counted; whether they do is not known before the run, and a run
// whose requests pile up past what it may hold is stopped by its ceiling
// (RunConfig::memoryCeiling), as a streaming run is. Measured by
// bench/run_size_table.sh (docs/engines.md).
RunSize estimateExactRunSize(const std::vector<Task>& tasks, std::uint32_t cores, double horizon,
                             double theta) {
  // A queue that doubles holds its old entries and twice as many new ones
  // while it copies, as the ceiling's check counts.
  constexpr double perQueued = 3.0 * sizeof(DeadlineEntry);
  double utilisation = 0.0;
  for (const Task& task : tasks) utilisation += task.cost / task.period;
  const double unserved = utilisation > cores ? 1.0 - cores / utilisation : 0.0;
  constexpr double kWaitingPerTask = 4.0;
  const double waiting = kWaitingPerTask * (perQueued + bytesPerWaitingRequest());
  RunSize size;
  double requests = 0.0;
  double backlog = 0.0;
  for (const Task& task : tasks) {
    const double jobs = approximateCount(horizon, task.period);
    size.jobs += jobs;
    backlog += jobs * unserved * perQueued + (task.lockRequest ? waiting : 0);
    if (task.lockRequest) requests += jobs;
  }
  const double events = size.jobs + (theta > 0 ? approximateCount(horizon, theta) : 0.0);
  size.bytes = exactTableBytes(size.jobs * sizeof(Job)) +
               exactTableBytes(requests * sizeof(JobRequest)) +
               exactTableBytes(events * sizeof(Event)) + backlog;
  // What the process takes beside tables that large as it first fills
  // them, measured at 0.1 to 0.2 MiB from 10^5 to 10^7 jobs.
  if (events * sizeof(Event) >= kHugeBlock) size.bytes += 0.5 * 1048576.0;
  return size;
}

}  // namespace smsweep

#include "sim/simulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "sim/trace_sink.h"

std::uint64_t countReleases(const Task& task, double horizon) {
  return gridCountBefore(doubleGrid(task.period), horizon);
}

TimeGrid sliceGrid(const RunConfig& config) {
  if (!(config.theta > 0)) return TimeGrid{};
  if (config.thetaUnits == 0) return doubleGrid(config.theta);
  return decimalGrid(config.theta, config.thetaUnits, config.thetaScale);
}

namespace {

// Jobs (or boundaries) at 0, step, 2 step, ... strictly before the horizon,
// estimated from the quotient; at least one.
double approximateCount(double horizon, double step) {
  if (!(horizon > 0)) return 0.0;
  return std::ceil(horizon / step) + 1.0;
}

void checkTask(const Task& task, std::size_t index, std::uint32_t sms) {
  if (!(task.period > 0)) {
    throw std::invalid_argument("task " + std::to_string(index + 1) +
                                " has a period that is not positive; it cannot be simulated");
  }
  if (task.lockRequest && task.lockRequest->durations.size() < std::size_t{sms} + 1) {
    throw std::invalid_argument("task " + std::to_string(index + 1) +
                                " has a lock request drawn for fewer SMs than the run has");
  }
}

}  // namespace

RunSize estimateRunSize(const std::vector<Task>& tasks, double horizon, double theta,
                        Engine engine) {
  RunSize size;
  if (engine == Engine::Streaming) {
    // Per task: its next release, its unstarted range and the range's head,
    // and one started job (slot, origin, place among the started ready
    // jobs): a task without a lock request never has two started jobs
    // unfinished at once, since the newer would have to run ahead of the
    // older, whose deadline is earlier.
    constexpr double perTask = sizeof(ReleaseEntry) + sizeof(UnstartedRange) + 3 * sizeof(double) +
                               2 * sizeof(ReadyKey) + sizeof(Job) + sizeof(SlotOrigin) +
                               sizeof(std::uint32_t);
    // A job with a lock request holds a slot from its release on, whether
    // it waits, runs its section or waits for a core after it. While the
    // SMs and cores keep up, a task has about one such job at a time, which
    // is what is counted (tables grow by doubling, so twice that). A run
    // whose SMs or cores fall behind holds these bytes for every job of a
    // task with a request released and not completed, beyond this estimate:
    // the check does not refuse such runs, since it cannot tell them from
    // the others before they run.
    constexpr double perLockJob =
        2.0 * (sizeof(Job) + sizeof(SlotOrigin) + sizeof(JobRequest) + sizeof(std::uint64_t) +
               sizeof(WaitingTree::Node) + sizeof(ReadyKey) + sizeof(TimedEntry) +
               3 * sizeof(std::uint32_t));
    double largestPeriod = 0.0;
    for (const Task& task : tasks) {
      const double jobs = approximateCount(horizon, task.period);
      size.jobs += jobs;
      size.bytes += perTask + (task.lockRequest ? perLockJob : 0.0);
      largestPeriod = std::max(largestPeriod, task.period);
    }
    // A release wheel: a bucket (its first task, a bit) per ms of the
    // largest period, up to twice, and two entries per task.
    if (wheelFits(tasks)) {
      size.bytes += 2 * (largestPeriod + 64) * (sizeof(std::uint32_t) + 1.0 / 8) +
                    2.0 * static_cast<double>(tasks.size()) * sizeof(std::uint32_t);
    }
    return size;
  }
  for (const Task& task : tasks) {
    const double perJob = sizeof(Job) + sizeof(Event) + (task.lockRequest ? sizeof(JobRequest) : 0);
    const double jobs = approximateCount(horizon, task.period);
    size.jobs += jobs;
    size.bytes += jobs * perJob;
  }
  if (theta > 0) size.bytes += approximateCount(horizon, theta) * sizeof(Event);
  return size;
}

double fixedRunBytes(std::size_t taskCount, std::uint32_t cores) {
  const double perCore = 2 * sizeof(std::uint32_t) + 2 * sizeof(double) + sizeof(DeadlineEntry);
  const double perTask = 2 * sizeof(DeadlineEntry);
  return static_cast<double>(cores) * perCore + static_cast<double>(taskCount) * perTask;
}

std::uint64_t heldBytes(const Simulation& s) {
  return s.coreJobs.capacity() * sizeof(std::uint32_t) +
         (s.coreRemaining.capacity() + s.coreDeadline.capacity()) * sizeof(double) +
         s.jobs.capacity() * sizeof(Job) + s.requests.capacity() * sizeof(JobRequest) +
         s.eventQueue.items.capacity() * sizeof(Event) +
         (s.readyQueue.items.capacity() + s.waitingRequests.items.capacity()) *
             sizeof(DeadlineEntry) +
         (s.requestFifo.capacity() + s.freeSlots.capacity()) * sizeof(std::uint32_t) +
         s.slotRanks.capacity() * sizeof(std::uint64_t) +
         (s.slotOrigins.capacity() + s.jobOrigins.capacity()) * sizeof(SlotOrigin) +
         heldBytes(s.ready) + s.releases.items.capacity() * sizeof(ReleaseEntry) +
         heldBytes(s.wheel) + s.sectionEnds.items.capacity() * sizeof(TimedEntry) +
         s.waitingTree.nodes.capacity() * sizeof(WaitingTree::Node) +
         (s.waitingTree.freeNodes.capacity() + s.waitingTree.walk.capacity()) *
             sizeof(std::uint32_t);
}

void resetSimulation(Simulation& s, const std::vector<Task>& tasks, const RunConfig& config) {
  if (config.cores == 0 || config.sms == 0) {
    throw std::invalid_argument("a run needs at least one core and one SM");
  }
  if (config.horizon > 0) {
    for (std::size_t i = 0; i < tasks.size(); ++i) checkTask(tasks[i], i, config.sms);
  }
  s.sms = config.sms;
  s.cores = config.cores;
  s.theta = config.theta;
  s.slices = sliceGrid(config);
  s.horizon = config.horizon;
  s.engine = config.engine;

  // A Simulation may be set up again for another run; its storage is reused.
  s.jobs.clear();
  s.requests.clear();
  s.eventQueue.clear();
  s.readyQueue.clear();
  s.waitingRequests.clear();
  s.requestFifo.clear();
  s.eventsHandled = 0;
  s.trace = config.trace;
  if (s.trace) {
    startTrace(*s.trace, static_cast<int>(indexOf(config.policy)) + 1, config.cores, config.sms,
               s.slices, config.horizon);
  }
  s.freeSlots.clear();
  s.slotRanks.clear();
  s.slotOrigins.clear();
  s.released = 0;
  s.releases.clear();
  s.releaseIndices.clear();
  s.sectionEnds.clear();
  clear(s.waitingTree);
  s.nextBoundaryIndex = 0;
  s.nextBoundary = -1.0;

  s.outcome = RunOutcome{};
  s.outcome.sms = config.sms;
  s.outcome.cores = config.cores;
  s.outcome.theta = config.theta;
  s.outcome.policy = config.policy;
  if (config.taskTallies) s.outcome.tasks.assign(tasks.size(), TaskTally{});
  s.jobOrigins.clear();
  s.sequences.clear();
  if (config.jobOrder == JobOrder::Sequential) s.sequences.assign(tasks.size(), TaskSequence{});

  s.coreJobs.assign(config.cores, kNone);
  s.coreRemaining.assign(config.cores, std::numeric_limits<double>::infinity());
  s.coreDeadline.assign(config.cores, 0.0);
  s.policy = config.policy;
  s.availableSms = config.sms;
  s.lowestCore = 0;  // every core is idle; the lowest-core scan gives the first
  s.requestFifo.reserve(std::size_t{config.cores} + 1);
  s.readyQueue.reserve(tasks.size() + config.cores);
}

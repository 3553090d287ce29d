/*
 * Prepares the state both engines share and supplies the release counts, slice grid and size
 * estimates around it. resetSimulation validates the run first, then overwrites the parameters,
 * containers, outcome and core tables, so one Simulation can serve run after run. Its containers
 * are cleared or reassigned rather than replaced, which keeps their capacity, and heldBytes
 * measures that capacity.
 */
#include "sim/simulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "sim/trace_sink.h"

namespace smsweep {

std::uint64_t countReleases(const Task& task, double horizon) {
  return gridCountBefore(doubleGrid(task.period), horizon);
}

TimeGrid sliceGrid(const RunConfig& config) {
  // Written as a negation so that a NaN theta also gives the empty grid.
  if (!(config.theta > 0)) return TimeGrid{};
  if (config.thetaUnits == 0) return doubleGrid(config.theta);
  return decimalGrid(config.theta, config.thetaUnits, config.thetaScale);
}

double approximateCount(double horizon, double step) {
  if (!(horizon > 0)) return 0.0;
  // One above the rounded-up quotient: horizon 10 and step 3 give 5, while the instants 0, 3, 6
  // and 9 are 4.
  return std::ceil(horizon / step) + 1.0;
}

namespace {

void checkTask(const Task& task, std::size_t index, std::uint32_t sms) {
  if (!(task.period > 0)) {
    throw std::invalid_argument("task " + std::to_string(index + 1) +
                                " has a period that is not positive; it cannot be simulated");
  }
  // The table is indexed by the SMs granted, from 0 to H, so a run with 4 SMs needs 5 entries.
  if (task.lockRequest && task.lockRequest->durations.size() < std::size_t{sms} + 1) {
    throw std::invalid_argument("task " + std::to_string(index + 1) +
                                " has a lock request drawn for fewer SMs than the run has");
  }
}

}  // namespace

double fixedRunBytes(std::size_t taskCount, std::uint32_t cores) {
  // A ready or waiting entry of the exact engine (exact_engine.h): a
  // deadline and an index, padded.
  constexpr double queueEntry = 2 * sizeof(double);
  // Per core: an index each in coreJobs and requestFifo, the two double tables and one queue
  // entry. With 8-byte doubles that is 40 bytes, and 32 per task, so 4 cores and 10 tasks give
  // 480.
  const double perCore = 2 * sizeof(std::uint32_t) + 2 * sizeof(double) + queueEntry;
  const double perTask = 2 * queueEntry;
  return static_cast<double>(cores) * perCore + static_cast<double>(taskCount) * perTask;
}

std::uint64_t heldBytes(const Simulation& s) {
  return s.coreJobs.capacity() * sizeof(std::uint32_t) +
         (s.coreRemaining.capacity() + s.coreDeadline.capacity()) * sizeof(double) +
         s.jobs.capacity() * sizeof(Job) + s.requests.capacity() * sizeof(JobRequest) +
         s.requestFifo.capacity() * sizeof(std::uint32_t) +
         s.sequences.capacity() * sizeof(TaskSequence);
}

void resetSimulation(Simulation& s, const std::vector<Task>& tasks, const RunConfig& config) {
  if (config.cores == 0 || config.sms == 0) {
    throw std::invalid_argument("a run needs at least one core and one SM");
  }
  // Without a positive horizon nothing is released, so the tasks go unchecked. All checks precede
  // the first write, so a rejected run leaves the Simulation as it was.
  if (config.horizon > 0) {
    for (std::size_t i = 0; i < tasks.size(); ++i) checkTask(tasks[i], i, config.sms);
  }
  s.sms = config.sms;
  s.cores = config.cores;
  s.theta = config.theta;
  s.slices = sliceGrid(config);
  s.boundaryCursor = GridCursor{};
  s.horizon = config.horizon;

  // A Simulation may be set up again for another run; its storage is reused.
  s.jobs.clear();
  s.requests.clear();
  s.requestFifo.clear();
  s.eventsHandled = 0;
  s.trace = config.trace;
  if (s.trace) {
    startTrace(*s.trace, static_cast<int>(indexOf(config.policy)) + 1, config.cores, config.sms,
               s.slices, config.horizon);
  }

  s.outcome = RunOutcome{};
  s.outcome.sms = config.sms;
  s.outcome.cores = config.cores;
  s.outcome.theta = config.theta;
  s.outcome.policy = config.policy;
  // Left empty otherwise, which is what the tally callers test.
  if (config.taskTallies) s.outcome.tasks.assign(tasks.size(), TaskTally{});
  s.sequences.clear();
  if (config.jobOrder == JobOrder::Sequential) s.sequences.assign(tasks.size(), TaskSequence{});

  s.coreJobs.assign(config.cores, kNone);
  s.coreRemaining.assign(config.cores, std::numeric_limits<double>::infinity());
  s.coreDeadline.assign(config.cores, 0.0);
  s.policy = config.policy;
  s.availableSms = config.sms;
  s.lowestCore = 0;  // every core is idle; the lowest-core scan gives the first
  // A grant appends the next admitted request before erasing the granted one, so the list can
  // briefly hold M + 1 entries.
  s.requestFifo.reserve(std::size_t{config.cores} + 1);
}

}  // namespace smsweep

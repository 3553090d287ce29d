#include "sim/simulation.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "sim/core_dispatch.h"
#include "sim/trace_sink.h"

std::uint64_t countReleases(const Task& task, double horizon) {
  if (!(horizon > 0)) return 0;
  std::uint64_t count = 0;
  double t = 0.0;
  do {
    ++count;
    t += task.period;
  } while (horizon > t);
  return count;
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

RunSize estimateRunSize(const std::vector<Task>& tasks, double horizon, double theta) {
  RunSize size;
  for (const Task& task : tasks) {
    const double perJob = sizeof(Job) + sizeof(Event) + (task.lockRequest ? sizeof(JobRequest) : 0);
    const double jobs = approximateCount(horizon, task.period);
    size.jobs += jobs;
    size.bytes += jobs * perJob;
  }
  if (theta > 0) size.bytes += approximateCount(horizon, theta) * sizeof(Event);
  return size;
}

std::uint64_t heldBytes(const Simulation& s) {
  return s.coreJobs.capacity() * sizeof(std::uint32_t) +
         (s.coreRemaining.capacity() + s.coreDeadline.capacity()) * sizeof(double) +
         s.jobs.capacity() * sizeof(Job) + s.requests.capacity() * sizeof(JobRequest) +
         s.eventQueue.items.capacity() * sizeof(Event) +
         (s.readyQueue.items.capacity() + s.waitingRequests.items.capacity()) *
             sizeof(DeadlineEntry) +
         s.requestFifo.capacity() * sizeof(std::uint32_t);
}

void setUpSimulation(Simulation& s, const std::vector<Task>& tasks, const RunConfig& config,
                     Console& console) {
  if (config.cores == 0 || config.sms == 0) {
    throw std::invalid_argument("a run needs at least one core and one SM");
  }
  s.sms = config.sms;
  s.cores = config.cores;
  s.theta = config.theta;
  s.tasks = &tasks;
  s.smlp = config.smlp;
  s.horizon = config.horizon;
  s.console = &console;

  // A Simulation may be set up again for another run; its storage is reused.
  s.jobs.clear();
  s.requests.clear();
  s.eventQueue.clear();
  s.readyQueue.clear();
  s.waitingRequests.clear();
  s.requestFifo.clear();
  s.eventsHandled = 0;
  s.trace = config.trace;
  if (s.trace) startTrace(*s.trace, config.smlp ? 1 : 2, config.cores, config.sms, config.horizon);

  s.outcome = RunOutcome{};
  s.outcome.sms = config.sms;
  s.outcome.cores = config.cores;
  s.outcome.theta = config.theta;
  s.outcome.smlp = config.smlp ? 1 : 0;

  s.coreJobs.assign(config.cores, kNone);
  s.coreRemaining.assign(config.cores, std::numeric_limits<double>::infinity());
  s.coreDeadline.assign(config.cores, 0.0);
  s.policy = config.smlp ? SmPolicy::SmlpPolicy : SmPolicy::WholePoolPolicy;

  std::uint64_t jobCount = 0;
  std::uint64_t requestCount = 0;
  if (config.horizon > 0) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      checkTask(tasks[i], i, config.sms);
      const std::uint64_t n = countReleases(tasks[i], config.horizon);
      jobCount += n;
      if (tasks[i].lockRequest) requestCount += n;
    }
  }
  if (jobCount >= kNone) throw std::length_error("a run cannot hold 2^32 or more jobs");
  std::uint64_t boundaryCount = 0;
  if (config.theta > 0 && config.horizon > 0) {
    double t = 0.0;
    do {
      ++boundaryCount;
      t += config.theta;
    } while (config.horizon > t);
  }
  s.jobs.reserve(jobCount);
  s.requests.reserve(requestCount);
  // At most one RequestDone per SM is pending at a time.
  s.eventQueue.reserve(jobCount + boundaryCount + config.sms + 1);
  s.readyQueue.reserve(tasks.size() + config.cores);
  s.waitingRequests.reserve(tasks.size() + 1);
  s.requestFifo.reserve(std::size_t{config.cores} + 1);

  if (config.horizon > 0) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const Task& task = tasks[i];
      double t = 0.0;
      std::uint32_t index = 0;
      do {
        const auto job = static_cast<std::uint32_t>(s.jobs.size());
        if (s.trace) {
          traceJobCreated(*s.trace, job, static_cast<std::uint32_t>(i + 1), index++, t,
                          t + task.deadline, task.cost, task.lockRequest.has_value(),
                          task.lockRequest ? task.lockRequest->durations[1] : 0.0);
        }
        Job created;
        created.remaining = task.cost;
        created.absoluteDeadline = t + task.deadline;
        if (task.lockRequest) {
          created.request = static_cast<std::uint32_t>(s.requests.size());
          JobRequest request;
          request.durations = task.lockRequest->durations.data();
          request.grantedSms = task.lockRequest->grantedSms;
          request.job = job;
          s.requests.push_back(request);
        }
        s.jobs.push_back(created);
        s.eventQueue.push({t, job, EventKind::Release});
        t += task.period;
      } while (config.horizon > t);
    }
  }
  if (config.theta > 0 && config.horizon > 0) {
    double t = 0.0;
    do {
      s.eventQueue.push({t, kNone, EventKind::SliceBoundary});
      t += config.theta;
    } while (config.horizon > t);
  }
  s.availableSms = config.sms;
  s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
}

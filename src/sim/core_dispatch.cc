#include "sim/core_dispatch.h"

std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<Job>& jobs) {
  std::uint32_t best = 0;
  const auto cores = static_cast<std::uint32_t>(coreJobs.size());
  for (std::uint32_t i = 0; i < cores; ++i) {
    if (coreJobs[i] == kNone) return i;
    if (jobs[coreJobs[i]].absoluteDeadline > jobs[coreJobs[best]].absoluteDeadline) best = i;
  }
  return best;
}

void dispatchJob(Simulation& s, std::uint32_t job) {
  Job& ready = s.jobs[job];
  const std::uint32_t core = s.lowestCore;
  const std::uint32_t running = s.coreJobs[core];
  if (running != kNone) {
    Job& victim = s.jobs[running];
    if (!(victim.absoluteDeadline > ready.absoluteDeadline)) {
      s.readyQueue.push({ready.absoluteDeadline, job});
      return;
    }
    victim.core = -1;
    s.readyQueue.push({victim.absoluteDeadline, running});
  }
  s.coreJobs[core] = job;
  ready.core = static_cast<std::int32_t>(core);
  s.lowestCore = lowestCoreScan(s.coreJobs, s.jobs);
}

void completeJob(Simulation& s, std::uint32_t job) {
  Job& done = s.jobs[job];
  const auto core = static_cast<std::uint32_t>(done.core);
  if (s.readyQueue.empty()) {
    s.coreJobs[core] = kNone;
  } else {
    const std::uint32_t next = s.readyQueue.top().index;
    s.coreJobs[core] = next;
    s.jobs[next].core = static_cast<std::int32_t>(core);
    s.readyQueue.pop();
  }
  done.core = -1;
  s.lowestCore = lowestCoreScan(s.coreJobs, s.jobs);
}

#include "sim/core_dispatch.h"

#include <limits>

#include "sim/trace_sink.h"

std::uint32_t lowestCoreScan(const std::vector<std::uint32_t>& coreJobs,
                             const std::vector<double>& coreDeadline) {
  std::uint32_t best = 0;
  const auto cores = static_cast<std::uint32_t>(coreJobs.size());
  if (cores == 0) return 0;
  // The best deadline is kept in a register rather than read back through
  // `best`, which would chain every step to the previous one.
  double latest = coreDeadline[0];
  for (std::uint32_t i = 0; i < cores; ++i) {
    if (coreJobs[i] == kNone) return i;
    const double deadline = coreDeadline[i];
    if (deadline > latest) {
      best = i;
      latest = deadline;
    }
  }
  return best;
}

namespace {

template <bool kTraced>
void putOnCore(Simulation& s, std::uint32_t core, std::uint32_t job) {
  Job& placed = s.jobs[job];
  s.coreJobs[core] = job;
  s.coreRemaining[core] = placed.remaining;
  s.coreDeadline[core] = placed.absoluteDeadline;
  placed.core = static_cast<std::int32_t>(core);
  if constexpr (kTraced) traceJobOnCore(*s.trace, core, job, placed.remaining);
}

// Takes the job off `core`, with its remaining work.
template <bool kTraced>
void takeOffCore(Simulation& s, std::uint32_t core) {
  Job& leaving = s.jobs[s.coreJobs[core]];
  leaving.remaining = s.coreRemaining[core];
  leaving.core = -1;
  if constexpr (kTraced) traceJobOffCore(*s.trace, core, leaving.remaining);
}

// The job's rank in readyQueue: 0 in the exact engine.
std::uint64_t rankOf(const Simulation& s, std::uint32_t job) {
  return s.slotRanks.empty() ? 0 : s.slotRanks[job];
}

}  // namespace

template <bool kTraced>
void dispatchJob(Simulation& s, std::uint32_t job) {
  const Job& ready = s.jobs[job];
  const std::uint32_t core = s.lowestCore;
  const std::uint32_t running = s.coreJobs[core];
  if (running != kNone) {
    if (!(s.coreDeadline[core] > ready.absoluteDeadline)) {
      s.readyQueue.push({ready.absoluteDeadline, job, rankOf(s, job)});
      return;
    }
    takeOffCore<kTraced>(s, core);
    s.readyQueue.push({s.coreDeadline[core], running, rankOf(s, running)});
  }
  putOnCore<kTraced>(s, core, job);
  s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
}

template <bool kTraced>
void completeJob(Simulation& s, std::uint32_t job) {
  const auto core = static_cast<std::uint32_t>(s.jobs[job].core);
  takeOffCore<kTraced>(s, core);
  if (s.readyQueue.empty()) {
    s.coreJobs[core] = kNone;
    s.coreRemaining[core] = std::numeric_limits<double>::infinity();
  } else {
    const std::uint32_t next = s.readyQueue.top().index;
    s.readyQueue.pop();
    putOnCore<kTraced>(s, core, next);
  }
  s.lowestCore = lowestCoreScan(s.coreJobs, s.coreDeadline);
}

template void dispatchJob<false>(Simulation&, std::uint32_t);
template void dispatchJob<true>(Simulation&, std::uint32_t);
template void completeJob<false>(Simulation&, std::uint32_t);
template void completeJob<true>(Simulation&, std::uint32_t);

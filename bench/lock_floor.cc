// The floor of a run with lock requests: a minimal loop playing the model's
// rules (global preemptive EDF on M cores; each request waits, is admitted
// earliest deadline first into a FIFO of at most M, and is granted when its
// section, with the policy's SM count, ends before the next slice boundary;
// blocking accrues while the job's deadline is later than that of the job on
// the lowest core) with the streaming engine's tie rules, against both
// engines on the same drawn task sets. It holds what a run needs and nothing
// more: no trace hooks, no task tallies, no job orders, no memory ceiling,
// waiting requests in a sorted array (fine while few wait at once, so only
// runs whose SMs keep up). Its outcome is checked against the streaming
// engine's on every run (misses, released and unfinished jobs equal; worst
// blocking within 1e-9 relative, since the engine sums blocking in another
// order).
//
//   build/bench/lock_floor [ROUNDS]
//
// Prints, per point, the median over ROUNDS (default 5) alternated rounds of
// each loop's CPU time per released job (ns/job, both policies' runs), and
// each engine's ratio to the floor.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sim/simulate.h"
#include "sim/sm_policy.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task_set_generator.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kNoJob = 0xFFFFFFFFu;
constexpr double kTolerance = 0.0001;  // a slice boundary's, ms

// A job's order key: earlier deadline, then earlier release, then lower
// task; its slot holds the rest of its state.
struct Key {
  double deadline = 0.0;
  double release = 0.0;
  std::uint32_t task = 0;
  std::uint32_t slot = kNoJob;
};
bool before(const Key& a, const Key& b) {
  if (a.deadline != b.deadline) return a.deadline < b.deadline;
  if (a.release != b.release) return a.release < b.release;
  return a.task < b.task;
}
struct KeyLater {
  bool operator()(const Key& a, const Key& b) const { return before(b, a); }
};

// A request waiting or admitted, with the blocking it has accrued.
struct Request {
  Key key;
  double blocking = 0.0;
};

// A granted section: its end, then its job's order.
struct SectionEnd {
  double finish;
  Key key;
};
struct EndLater {
  bool operator()(const SectionEnd& a, const SectionEnd& b) const {
    return a.finish != b.finish ? a.finish > b.finish : before(b.key, a.key);
  }
};

// Releases due: (time, task), by time, then task.
struct Due {
  double time;
  std::uint32_t task;
};
struct DueLater {
  bool operator()(const Due& a, const Due& b) const {
    return a.time != b.time ? a.time > b.time : a.task > b.task;
  }
};

struct Slot {
  double remaining = 0.0;
  std::uint32_t granted = 0;
};

// One run's state; the storage is kept from run to run.
struct Floor {
  const std::vector<Task>* tasks = nullptr;
  RunConfig config;
  ChooseSms choose = nullptr;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
  std::vector<Key> coreKey;         // slot kNoJob when idle
  std::vector<double> coreLeft;     // +infinity when idle
  std::vector<Key> ready;           // a heap, earliest on top
  std::vector<SectionEnd> ends;     // a heap, earliest on top
  std::vector<Due> due;             // a heap, earliest on top
  std::vector<Request> waiting;     // sorted, earliest last
  std::vector<Request> fifo;        // admitted, in admission order
  std::vector<std::uint64_t> made;  // per task, releases so far
  std::uint64_t boundary = 0;       // index of the next slice boundary
  std::uint32_t lowest = 0;
  std::uint32_t freeSms = 0;
  std::uint64_t released = 0;
  std::uint64_t misses = 0;
  std::uint64_t unfinished = 0;
  double worstBlocking = 0.0;
};

void rescanLowest(Floor& f) {
  std::uint32_t best = 0;
  for (std::uint32_t c = 0; c < f.coreKey.size(); ++c) {
    if (f.coreKey[c].slot == kNoJob) {
      f.lowest = c;
      return;
    }
    if (f.coreKey[c].deadline > f.coreKey[best].deadline) best = c;
  }
  f.lowest = best;
}

void putOnCore(Floor& f, std::uint32_t core, const Key& key) {
  f.coreKey[core] = key;
  f.coreLeft[core] = f.slots[key.slot].remaining;
}

void pushReady(Floor& f, const Key& key) {
  f.ready.push_back(key);
  std::push_heap(f.ready.begin(), f.ready.end(), KeyLater{});
}

void dispatch(Floor& f, const Key& key) {
  const std::uint32_t core = f.lowest;
  const Key running = f.coreKey[core];
  if (running.slot != kNoJob) {
    if (!(running.deadline > key.deadline)) {
      pushReady(f, key);
      return;
    }
    f.slots[running.slot].remaining = f.coreLeft[core];
    pushReady(f, running);
  }
  putOnCore(f, core, key);
  rescanLowest(f);
}

void complete(Floor& f, std::uint32_t core, double t) {
  const Key done = f.coreKey[core];
  if (t > done.deadline) ++f.misses;
  f.freeSlots.push_back(done.slot);
  f.coreKey[core].slot = kNoJob;
  f.coreLeft[core] = kInf;
  if (!f.ready.empty()) {
    std::pop_heap(f.ready.begin(), f.ready.end(), KeyLater{});
    putOnCore(f, core, f.ready.back());
    f.ready.pop_back();
  }
  rescanLowest(f);
}

// The first slice boundary at least the tolerance after now; -1 without slices.
double boundaryAfter(const Floor& f, double now) {
  const double theta = f.config.theta;
  if (!(theta > 0)) return -1.0;
  double k = std::floor(now / theta);
  while (k * theta < now + kTolerance) ++k;
  while (k > 0 && (k - 1) * theta >= now + kTolerance) --k;
  return k * theta;
}

void admit(Floor& f) {
  f.fifo.push_back(f.waiting.back());
  f.waiting.pop_back();
}

void arbitrate(Floor& f, double now) {
  while (!f.waiting.empty() && f.fifo.size() < f.config.cores) admit(f);
  if (f.freeSms == 0 || f.fifo.empty()) return;
  const double boundary = boundaryAfter(f, now);
  std::size_t i = 0;
  while (i < f.fifo.size()) {
    const Request request = f.fifo[i];
    const double* d = (*f.tasks)[request.key.task].lockRequest->durations.data();
    const std::uint32_t granted = f.choose(d, f.freeSms, f.config.sms);
    const double finish = now + d[granted];
    if (!(boundary > finish || boundary < 0)) {
      ++i;
      continue;
    }
    Slot& slot = f.slots[request.key.slot];
    slot.granted = granted;
    slot.remaining -= d[1];
    f.worstBlocking = std::max(f.worstBlocking, request.blocking);
    f.freeSms -= granted;
    f.ends.push_back({finish, request.key});
    std::push_heap(f.ends.begin(), f.ends.end(), EndLater{});
    if (!f.waiting.empty()) admit(f);
    f.fifo.erase(f.fifo.begin() + static_cast<std::ptrdiff_t>(i));
    if (f.freeSms == 0) return;
  }
}

void accrue(Floor& f, double elapsed) {
  const Key& lowest = f.coreKey[f.lowest];
  const bool idle = lowest.slot == kNoJob;
  const double lowestDeadline = idle ? 0.0 : lowest.deadline;
  for (Request& r : f.fifo) {
    if (idle || r.key.deadline > lowestDeadline) r.blocking += elapsed;
  }
  // waiting is sorted latest first: those above the threshold lead it.
  for (Request& r : f.waiting) {
    if (!(idle || r.key.deadline > lowestDeadline)) break;
    r.blocking += elapsed;
  }
}

void advance(Floor& f, double elapsed) {
  if (elapsed == 0) return;
  if (!f.fifo.empty() || !f.waiting.empty()) accrue(f, elapsed);
  for (double& left : f.coreLeft) left -= elapsed;
}

void release(Floor& f, std::uint32_t task, double t) {
  const Task& made = (*f.tasks)[task];
  ++f.released;
  if (f.freeSlots.empty()) {
    f.freeSlots.push_back(static_cast<std::uint32_t>(f.slots.size()));
    f.slots.emplace_back();
  }
  const Key key{t + made.deadline, t, task, f.freeSlots.back()};
  f.freeSlots.pop_back();
  f.slots[key.slot] = {made.cost, 0};
  if (!made.lockRequest) {
    dispatch(f, key);
    return;
  }
  const Request request{key, 0.0};
  const auto at =
      std::upper_bound(f.waiting.begin(), f.waiting.end(), request,
                       [](const Request& a, const Request& b) { return before(b.key, a.key); });
  f.waiting.insert(at, request);
  arbitrate(f, t);
}

void closeAt(Floor& f) {
  const double horizon = f.config.horizon;
  auto unfinished = [&f, horizon](const Key& key) {
    ++f.unfinished;
    if (!(key.deadline > horizon)) ++f.misses;
  };
  for (const auto* requests : {&f.fifo, &f.waiting}) {
    for (const Request& r : *requests) {
      f.worstBlocking = std::max(f.worstBlocking, r.blocking);
      unfinished(r.key);
    }
  }
  for (const Key& key : f.coreKey) {
    if (key.slot != kNoJob) unfinished(key);
  }
  for (const Key& key : f.ready) unfinished(key);
  for (const SectionEnd& end : f.ends) unfinished(end.key);
}

// The next event: its time and kind (0 a completion on `core`, 1 a section
// end, 2 a release, 3 a slice boundary); at equal times in that order.
struct Step {
  double time = kInf;
  int kind = 0;
  std::uint32_t core = 0;
};

Step nextStep(Floor& f, bool waiting, double now) {
  Step step;
  if (!f.ends.empty()) step = {f.ends.front().finish, 1, 0};
  if (!f.due.empty() && f.due.front().time < step.time) step = {f.due.front().time, 2, 0};
  if (waiting && f.config.theta > 0) {
    // The first boundary not before now that has not been played.
    while (double(f.boundary) * f.config.theta < now) ++f.boundary;
    const double b = double(f.boundary) * f.config.theta;
    if (b < f.config.horizon && b < step.time) step = {b, 3, 0};
  }
  std::uint32_t core = 0;
  for (std::uint32_t c = 1; c < f.coreLeft.size(); ++c) {
    if (f.coreLeft[c] < f.coreLeft[core]) core = c;
  }
  const double left = f.coreLeft[core];
  if (!(step.time - now < left)) step = {std::min(step.time, now + left), 0, core};
  return step;
}

void handle(Floor& f, const Step& step) {
  const double t = step.time;
  switch (step.kind) {
    case 0:
      complete(f, step.core, t);
      break;
    case 1: {
      std::pop_heap(f.ends.begin(), f.ends.end(), EndLater{});
      const Key key = f.ends.back().key;
      f.ends.pop_back();
      f.freeSms += f.slots[key.slot].granted;
      arbitrate(f, t);
      dispatch(f, key);
      break;
    }
    case 2: {
      std::pop_heap(f.due.begin(), f.due.end(), DueLater{});
      const std::uint32_t task = f.due.back().task;
      f.due.pop_back();
      const double next = double(++f.made[task]) * (*f.tasks)[task].period;
      if (next < f.config.horizon) {
        f.due.push_back({next, task});
        std::push_heap(f.due.begin(), f.due.end(), DueLater{});
      }
      release(f, task, t);
      break;
    }
    default:
      ++f.boundary;
      arbitrate(f, t);
      break;
  }
}

void reset(Floor& f, const std::vector<Task>& tasks, const RunConfig& config) {
  f.tasks = &tasks;
  f.config = config;
  f.choose = rowOf(config.policy).chooseSms;
  f.slots.clear();
  f.freeSlots.clear();
  f.coreKey.assign(config.cores, Key{});
  f.coreLeft.assign(config.cores, kInf);
  f.ready.clear();
  f.ends.clear();
  f.due.clear();
  for (std::uint32_t i = 0; i < tasks.size(); ++i) f.due.push_back({0.0, i});
  std::make_heap(f.due.begin(), f.due.end(), DueLater{});
  f.waiting.clear();
  f.fifo.clear();
  f.made.assign(tasks.size(), 0);
  f.boundary = 0;
  f.lowest = 0;
  f.freeSms = config.sms;
  f.released = f.misses = f.unfinished = 0;
  f.worstBlocking = 0.0;
}

// One run of the floor in `f`; its outcome's counts.
RunOutcome playFloor(Floor& f, const std::vector<Task>& tasks, const RunConfig& config) {
  reset(f, tasks, config);
  double now = 0.0;
  for (;;) {
    const bool waiting = !f.fifo.empty() || !f.waiting.empty();
    const Step step = nextStep(f, waiting, now);
    if (!(step.time <= config.horizon)) break;
    advance(f, step.time - now);
    handle(f, step);
    now = step.time;
  }
  advance(f, config.horizon - now);
  closeAt(f);
  RunOutcome outcome;
  outcome.deadlineMisses = f.misses;
  outcome.worstBlocking = f.worstBlocking;
  outcome.releasedJobs = f.released;
  outcome.unfinishedJobs = f.unfinished;
  return outcome;
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A point: task sets drawn as a batch draws them, each with a request with
// probability `p`, run on both policies at H `sms` and a slice length of
// max(theta, the longest section) over `horizon`.
struct Point {
  const char* name;
  std::uint32_t cores, taskCount, sms, sets;
  double utilisation, periodMin, periodMax, p, theta, horizon;
};

struct Run {
  std::vector<Task> tasks;
  RunConfig config;
};

std::vector<Run> drawRuns(const Point& point) {
  RandomEngine random;
  seed(random, 29);
  std::vector<Run> runs;
  for (std::uint32_t set = 0; set < point.sets; ++set) {
    TaskSet drawn = generateTaskSet(TaskSetGenerator{point.cores, point.periodMin, point.periodMax,
                                                     point.taskCount, point.utilisation},
                                    random);
    double longest = 0.0;
    for (Task& task : drawn.tasks) {
      if (canonical(random) < point.p) {
        task.lockRequest = makeLockRequest(random, task, point.sms);
        longest = std::max(longest, task.lockRequest->durations[1]);
      }
    }
    for (const SmPolicyRow& row : kSmPolicies) {
      Run run{drawn.tasks, {}};
      run.config.sms = point.sms;
      run.config.cores = point.cores;
      run.config.theta = std::max(point.theta, std::ceil(longest));
      run.config.policy = row.policy;
      run.config.horizon = point.horizon;
      runs.push_back(run);
    }
  }
  return runs;
}

bool sameOutcome(const RunOutcome& a, const RunOutcome& b) {
  const double scale = std::max({1.0, std::abs(a.worstBlocking), std::abs(b.worstBlocking)});
  return a.deadlineMisses == b.deadlineMisses && a.releasedJobs == b.releasedJobs &&
         a.unfinishedJobs == b.unfinishedJobs &&
         std::abs(a.worstBlocking - b.worstBlocking) <= 1e-9 * scale;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Plays every run of `runs` with the floor (engine -1) or an engine; returns
// the CPU seconds and adds the released jobs to `jobs`.
double playAll(const std::vector<Run>& runs, int engine, SimulationWorkspace& workspace,
               Floor& floor, std::vector<RunOutcome>& outcomes, std::uint64_t& jobs) {
  outcomes.clear();
  const double start = cpuSeconds();
  for (const Run& run : runs) {
    RunConfig config = run.config;
    if (engine >= 0) config.engine = engine == 0 ? Engine::Exact : Engine::Streaming;
    outcomes.push_back(engine < 0 ? playFloor(floor, run.tasks, config)
                                  : simulate(workspace, run.tasks, config));
  }
  const double seconds = cpuSeconds() - start;
  for (const RunOutcome& o : outcomes) jobs += o.releasedJobs;
  return seconds;
}

// Measures one point; false when the floor and the streaming engine disagree.
bool measure(const Point& point, int rounds) {
  const std::vector<Run> runs = drawRuns(point);
  SimulationWorkspace workspace;
  Floor floor;
  std::vector<double> ns[3];
  std::vector<RunOutcome> outcomes[3];
  for (int round = 0; round < rounds; ++round) {
    for (int loop = 0; loop < 3; ++loop) {
      std::uint64_t jobs = 0;
      const double seconds = playAll(runs, loop - 1, workspace, floor, outcomes[loop], jobs);
      ns[loop].push_back(seconds * 1e9 / double(jobs));
    }
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (sameOutcome(outcomes[0][i], outcomes[2][i])) continue;
    if (differing++ < 3) {
      const RunOutcome& a = outcomes[0][i];
      const RunOutcome& b = outcomes[2][i];
      std::printf("  run %zu: floor %llu misses, worst blocking %.17g; streaming %llu, %.17g\n", i,
                  static_cast<unsigned long long>(a.deadlineMisses), a.worstBlocking,
                  static_cast<unsigned long long>(b.deadlineMisses), b.worstBlocking);
    }
  }
  const double least = median(ns[0]);
  std::printf(
      "%-34s floor %6.1f  exact %6.1f (%.2fx)  streaming %6.1f (%.2fx)  ns/job;"
      " %zu of %zu runs differ from streaming\n",
      point.name, least, median(ns[1]), median(ns[1]) / least, median(ns[2]), median(ns[2]) / least,
      differing, runs.size());
  return differing == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const Point points[] = {
      {"batch: n 8, M 2, u 0.5, p 0.6, H 2", 2, 8, 2, 40, 0.5, 10, 100, 0.6, 10, 20000},
      {"batch: n 8, M 4, u 0.5, p 0.6, H 3", 4, 8, 3, 40, 0.5, 10, 100, 0.6, 10, 20000},
      {"n 16, M 4, u 0.5, p 0.5, H 4", 4, 16, 4, 10, 0.5, 10, 100, 0.5, 20, 100000},
      {"n 50, M 8, u 0.6, p 0.5, H 8", 8, 50, 8, 4, 0.6, 10, 1000, 0.5, 10, 200000},
  };
  bool agree = true;
  for (const Point& point : points) agree = measure(point, rounds) && agree;
  return agree ? 0 : 1;
}

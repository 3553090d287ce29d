// Whole runs of a small task set drawn from the bytes: M, H, Theta, the
// tasks, whether they carry lock requests and the seed of those requests.
// Every policy runs on both engines, and each run must keep what a run
// promises: misses and unfinished jobs within the jobs released, the same
// jobs released by every run, a worst blocking that is finite and not
// negative, no unknown event. Without lock requests both engines must give
// the same outcome: the periods, costs and deadlines are multiples of the
// square roots of distinct primes, so no two deadlines or later events of
// different tasks coincide and the engines' tie rules never apply.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/simulate.h"
#include "sim/sm_policy.h"
#include "sweep/make_lock_request.h"
#include "workload/random_engine.h"
#include "workload/task.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

// The bytes in turn; 0 once they are used up.
struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

unsigned nextByte(ByteReader& reader) {
  return reader.at < reader.size ? reader.data[reader.at++] : 0;
}

constexpr double kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19};
constexpr std::size_t kMostTasks = sizeof kPrimes / sizeof kPrimes[0];

// Task k: period a x sqrt(p_k) with a in 2..61, cost a fraction of it,
// deadline between half the period and the period.
Task taskFrom(ByteReader& reader, std::size_t k) {
  const double unit = std::sqrt(kPrimes[k]);
  const double periodUnits = 2 + nextByte(reader) % 60;
  Task task;
  task.period = periodUnits * unit;
  task.cost = periodUnits * unit * (1 + nextByte(reader)) / 257.0;
  task.deadline = periodUnits * unit * (128 + nextByte(reader) % 128) / 256.0;
  return task;
}

bool sound(const RunOutcome& outcome, std::uint64_t released) {
  return outcome.releasedJobs == released && outcome.deadlineMisses <= released &&
         outcome.unfinishedJobs <= released && std::isfinite(outcome.worstBlocking) &&
         outcome.worstBlocking >= 0 && outcome.unknownEvents == 0;
}

bool sameOutcome(const RunOutcome& a, const RunOutcome& b) {
  return a.deadlineMisses == b.deadlineMisses && a.unfinishedJobs == b.unfinishedJobs &&
         a.releasedJobs == b.releasedJobs && a.worstBlocking == b.worstBlocking;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader{data, size};
  const std::size_t taskCount = 1 + nextByte(reader) % kMostTasks;
  RunConfig config;
  config.cores = 1 + nextByte(reader) % 4;
  config.sms = 1 + nextByte(reader) % 4;
  config.theta = (1 + nextByte(reader) % 40) * std::sqrt(23.0);
  config.horizon = 20 + 2 * nextByte(reader);  // ms: a few hundred jobs at most
  const unsigned requests = nextByte(reader);  // 0: none; else the share of tasks with one
  RandomEngine engine;
  seed(engine, nextByte(reader) | (nextByte(reader) << 8));
  std::vector<Task> tasks;
  for (std::size_t k = 0; k < taskCount; ++k) {
    tasks.push_back(taskFrom(reader, k));
    if (requests > 0 && canonical(engine) * 255 < requests) {
      tasks.back().lockRequest = makeLockRequest(engine, tasks.back(), config.sms);
    }
  }
  std::uint64_t released = 0;
  for (const Task& task : tasks) released += countReleases(task, config.horizon);

  bool lockFree = true;
  for (const Task& task : tasks) lockFree = lockFree && !task.lockRequest;
  for (const SmPolicyRow& policy : kSmPolicies) {
    config.policy = policy.policy;
    config.engine = Engine::Exact;
    const RunOutcome exact = simulate(tasks, config);
    config.engine = Engine::Streaming;
    const RunOutcome streaming = simulate(tasks, config);
    if (!sound(exact, released) || !sound(streaming, released)) std::abort();
    if (lockFree && !sameOutcome(exact, streaming)) std::abort();
  }
  return 0;
}

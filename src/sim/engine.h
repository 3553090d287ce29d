#ifndef SMSWEEP_SIM_ENGINE_H_
#define SMSWEEP_SIM_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workload/hyperperiod.h"
#include "workload/task.h"
#include "workload/task_set.h"

namespace smsweep {

// How a run advances time and orders ties; both engines play the same model
// of dispatch, SM arbitration and outcome (see exact_engine.h and
// streaming_engine.h).
//  Exact: every job and event of the horizon is created before the run, and
//    equal-time events and equal deadlines leave in the heaps' fixed tie
//    order; stored results rely on its rows.
//  Streaming: only pending work is held, and every tie has a canonical rule.
enum class Engine { Exact, Streaming };

// Jobs a run creates and bytes it holds for them, their lock-request state
// and its pending work, estimated without creating anything; for admission
// checks before a run starts.
struct RunSize {
  double jobs = 0.0;
  double bytes = 0.0;
};

// Each engine's estimate for a run of `tasks` on `cores` cores over
// `horizon` with slices of `theta` (0 or less: none), defined with the
// engine (exact_engine.cc, streaming_engine.cc). The exact engine holds every
// job and event of the horizon, and queues that grow with a backlog; the
// streaming engine O(1) per task, whatever the horizon.
RunSize estimateExactRunSize(const std::vector<Task>& tasks, std::uint32_t cores, double horizon,
                             double theta);
RunSize estimateStreamingRunSize(const std::vector<Task>& tasks, std::uint32_t cores,
                                 double horizon, double theta);

// Most jobs (2^40) of a whole hyperperiod longer than kLongestWholeHyperperiod
// that a streaming run simulates; its memory does not grow with the horizon,
// but its time does.
inline constexpr double kMostStreamingJobs = 1099511627776.0;

// The streaming engine's horizon rule: runHorizon, but without a bound a
// hyperperiod longer than kLongestWholeHyperperiod is simulated whole while
// it holds fewer than kMostStreamingJobs jobs. Empty beyond that or past 64
// bits. beyondWholeStreamingRun says why for messages: "is N ms and holds J
// jobs, more than the ... a streaming run simulates whole" (streaming_engine.cc).
std::optional<double> streamingRunHorizon(const TaskSet& taskSet, std::optional<double> bound);
std::string beyondWholeStreamingRun(const TaskSet& taskSet);

struct EngineRow {
  Engine engine;
  const char* name;  // the value of -engine
  // Its value in a batch's digest. Fixed for good: shards written with it
  // merge only with shards of the same digest.
  std::uint32_t digestCode;
  // The time every run of a task set simulates with it, `bound` (-horizon)
  // when given; empty when the task set cannot be simulated whole
  // (hyperperiod.h).
  std::optional<double> (*horizon)(const TaskSet& taskSet, std::optional<double> bound);
  // Why `horizon` gives nothing without a bound, for messages: the
  // hyperperiod and the limit it passes.
  std::string (*beyondWhole)(const TaskSet& taskSet);
  // Seconds per job assumed by the work estimate before a long batch.
  double secondsPerJob;
  // What a run holds (see RunSize).
  RunSize (*estimateSize)(const std::vector<Task>& tasks, std::uint32_t cores, double horizon,
                          double theta);
};

// One row per engine, in enumerator order.
inline constexpr EngineRow kEngineRows[] = {
    {Engine::Exact, "exact", 0, runHorizon, beyondWholeRun, 300e-9, estimateExactRunSize},
    {Engine::Streaming, "streaming", 1, streamingRunHorizon, beyondWholeStreamingRun, 150e-9,
     estimateStreamingRunSize},
};

// The engine of a run that names none (-engine absent).
inline constexpr Engine kDefaultEngine = Engine::Exact;

constexpr const EngineRow& rowOf(Engine engine) {
  return kEngineRows[static_cast<std::size_t>(engine)];
}

// The row whose name is `name`; null for none.
constexpr const EngineRow* findEngine(std::string_view name) {
  for (const EngineRow& row : kEngineRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The estimate of `engine`'s row.
inline RunSize estimateRunSize(const std::vector<Task>& tasks, std::uint32_t cores, double horizon,
                               double theta, Engine engine = Engine::Exact) {
  return rowOf(engine).estimateSize(tasks, cores, horizon, theta);
}

}  // namespace smsweep

#endif  // SMSWEEP_SIM_ENGINE_H_

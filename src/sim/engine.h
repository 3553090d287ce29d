#ifndef SMSWEEP_SIM_ENGINE_H_
#define SMSWEEP_SIM_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "workload/hyperperiod.h"
#include "workload/task_set.h"

// How a run advances time and orders ties; both engines play the same model
// of dispatch, SM arbitration and outcome (see event_loop.h and
// streaming_engine.h).
//  Exact: every job and event of the horizon is created before the run, and
//    equal-time events and equal deadlines leave in the heaps' fixed tie
//    order; stored results rely on its rows.
//  Streaming: only pending work is held, and every tie has a canonical rule.
enum class Engine { Exact, Streaming };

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
  // Seconds per job assumed by the work estimate before a long batch.
  double secondsPerJob;
};

// One row per engine, in enumerator order.
inline constexpr EngineRow kEngineRows[] = {
    {Engine::Exact, "exact", 0, runHorizon, 300e-9},
    {Engine::Streaming, "streaming", 1, streamingRunHorizon, 150e-9},
};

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

#endif  // SMSWEEP_SIM_ENGINE_H_

#ifndef SMSWEEP_CLI_PROGRAM_OPTIONS_H_
#define SMSWEEP_CLI_PROGRAM_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_shard.h"
#include "batch/task_set_place.h"
#include "ranges/typed_decimal.h"
#include "sim/engine.h"

namespace smsweep {

// Every value of the command line. A field at its default means the option
// was absent. Counts are unsigned 32-bit values, decimals finite doubles or
// NaN, list values finite doubles (option_values.h); the range decimals keep
// their exact decimals as typed (typed_decimal.h). Times are in ms.
struct ProgramOptions {
  std::vector<std::string> arguments;             // the command line as given, program path first
  std::string mode;                               // the first argument, never read as an option
  std::optional<std::string> outputPath;          // -o
  std::uint32_t cores = 0;                        // -m
  double periodMin = -1.0;                        // -tmin
  double periodMax = -1.0;                        // -tmax
  std::uint32_t numTasks = 0;                     // -n
  double targetUtilization = -1.0;                // -u
  std::optional<std::string> inputPath;           // -i
  std::uint32_t hMin = 0;                         // -Hmin
  std::uint32_t hMax = 0;                         // -Hmax
  std::uint32_t hStep = 0;                        // -Hstep
  TypedDecimal thetaMin = untypedDecimal(-1.0);   // -Tmin
  TypedDecimal thetaMax = untypedDecimal(-1.0);   // -Tmax
  TypedDecimal thetaStep = untypedDecimal(-1.0);  // -Tstep
  double lockProbability = -1.0;                  // -p
  std::vector<double> periodMinSet;               // -tminset
  std::vector<double> periodMaxSet;               // -tmaxset
  TypedDecimal utilMin = untypedDecimal(-1.0);    // -utilMin
  TypedDecimal utilMax = untypedDecimal(-1.0);    // -utilMax
  TypedDecimal utilStep = untypedDecimal(-1.0);   // -utilStep
  std::uint32_t coresMin = 0;                     // -Mmin
  std::uint32_t coresMax = 0;                     // -Mmax
  std::uint32_t coresStep = 0;                    // -Mstep
  std::uint32_t taskSetCount = 0;                 // -taskSets
  std::optional<std::uint32_t> seed;        // -seed: absent until resolveSeed draws a fresh seed
  std::uint32_t threads = 0;                // -threads: 0 means the hardware threads
  std::optional<double> horizon;            // -horizon: bound on the simulated time, ms
  std::uint32_t jobs = 0;                   // -jobs: 1 appends the job columns to every row
  std::optional<std::string> tracePath;     // -trace: the runs of one H and Theta as a trace
  std::optional<std::uint32_t> traceH;      // -traceH: the H of the traced runs within the sweep
  std::optional<TypedDecimal> traceTheta;   // -traceTheta: their Theta, ms
  std::optional<std::uint32_t> traceLimit;  // -traceLimit: MiB a trace may take (default 1024)
  std::uint32_t check = 0;                  // -check: 1 runs the option checks only
  std::uint32_t largeOutputs = 0;  // -largeOutputs: 1 runs work whose outputs pass kLargeOutput*
  std::uint32_t force = 0;         // -force: 1 lets a shard run replace a finished shard at -o
  std::uint32_t resume = 0;      // -resume: 1 runs only what an interrupted run left (NAME.resume)
  std::optional<Engine> engine;  // -engine: exact when absent
  bool unknownEngine = false;    // -engine named no engine (the checks refuse it)
  std::optional<BatchShard> shard;       // -shard K/N: absent means the whole batch
  std::optional<std::string> generator;  // -generator: capped (the default), discard, randfixedsum
  std::optional<std::uint32_t> periodGranularity;  // -periodGranularity: ms, 1 when absent
  std::optional<std::string> taskStatsPath;        // -taskStats: per-run, per-task CSV
  std::optional<std::string> jobOrder;             // -jobOrder: independent (default), sequential
  std::optional<std::string> taskCount;            // -taskCount: perGroup (default), perSet
  std::optional<std::string> requestDraw;          // -requestDraw: perH (default), common
  std::vector<std::string> shardFiles;             // -shardFiles: the shards -merge joins
  std::optional<std::string> taskSetDir;           // -taskSetDir: -a writes every task set there
  std::optional<TypedPlace> place;                 // -place: -t regenerates the batch's set there
  std::optional<std::string> analysis;             // -analysis: tests, comma-separated, or all
  std::optional<std::string> analysisPath;         // -analysisFile: one row per task set
};

}  // namespace smsweep

#endif  // SMSWEEP_CLI_PROGRAM_OPTIONS_H_

#ifndef SMSWEEP_EXPERIMENT_TRACE_FILE_H_
#define SMSWEEP_EXPERIMENT_TRACE_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/trace_sink.h"
#include "workload/task.h"

// What a trace file says about its runs besides their events.
struct TraceHeader {
  std::uint32_t cores = 0;  // M
  std::uint32_t sms = 0;    // H
  double theta = 0.0;       // ms
  double horizon = 0.0;     // ms
  std::uint32_t seed = 0;
};

// The whole trace file of finished `runs` (each recorded by a TraceSink) as
// Trace Event JSON: one process per run named after its policy, the runs'
// events, and under "otherData" the time unit, the configuration, the tasks
// with their lock requests' durations, and each run's outcome.
std::string formatTraceFile(const TraceHeader& header, const std::vector<Task>& tasks,
                            const std::vector<const TraceSink*>& runs);

// An open trace file and its path; closed on destruction.
struct TraceFile {
  std::string path;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
};

// Creates or truncates `path`, before the runs start, so that a path that
// cannot be written stops the sweep before it has run. Throws
// std::runtime_error naming the path and the reason.
TraceFile openTraceFile(const std::string& path);

// Writes formatTraceFile to `trace` and closes it. Throws std::runtime_error
// naming the path and the reason when it cannot be written.
void writeTraceFile(TraceFile& trace, const TraceHeader& header, const std::vector<Task>& tasks,
                    const std::vector<const TraceSink*>& runs);

#endif  // SMSWEEP_EXPERIMENT_TRACE_FILE_H_

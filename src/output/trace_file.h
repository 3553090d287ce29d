#ifndef SMSWEEP_OUTPUT_TRACE_FILE_H_
#define SMSWEEP_OUTPUT_TRACE_FILE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/staged_file.h"
#include "sim/trace_sink.h"
#include "workload/task.h"

namespace smsweep {

// What a trace file says about its runs besides their events.
struct TraceHeader {
  std::uint32_t cores = 0;  // M
  std::uint32_t sms = 0;    // H
  double theta = 0.0;       // ms
  double horizon = 0.0;     // ms
  std::uint32_t seed = 0;
  bool sequential = false;  // JobOrder::Sequential: "job_order":"sequential" follows the seed
};

// The whole trace file of finished `runs` (each recorded by a TraceSink
// without a spool) as Trace Event JSON: one process per run named after its
// policy, the runs' events, and under "otherData" the time unit, the
// configuration, the tasks with their lock requests' durations, and each
// run's outcome. writeTraceFile writes the same bytes from spooled runs.
std::string formatTraceFile(const TraceHeader& header, const std::vector<Task>& tasks,
                            const std::vector<const TraceSink*>& runs);

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A trace being written: the file staged beside its path (renamed onto it
// only when complete, so that the path holds a whole trace or what it held
// before), and one spool per run, a file in the same folder that has no
// name (removed from the folder as soon as it is made, so that nothing of
// it is left whatever ends the process). Its state is its operations'
// alone (below).
class TraceFile {
 private:
  friend void openTraceFile(TraceFile& trace, const std::string& path, std::size_t runs);
  friend bool writeTraceFile(TraceFile& trace, const TraceHeader& header,
                             const std::vector<Task>& tasks, const std::vector<TraceSink*>& runs,
                             const std::atomic<bool>* stop);
  friend const std::string& tracePath(const TraceFile& trace);
  friend const std::string& traceTemporaryPath(const TraceFile& trace);
  friend std::FILE* traceSpool(const TraceFile& trace, std::size_t run);

  StagedFile staged;
  std::vector<FileHandle> spools;  // one per run, in run order
};

// Stages `path` and makes a spool for each of `runs` runs. Throws
// std::system_error (errno and a message naming the path and the reason).
void openTraceFile(TraceFile& trace, const std::string& path, std::size_t runs);

// The path the trace is written to, and the temporary one it is staged
// under until then (both empty before openTraceFile).
const std::string& tracePath(const TraceFile& trace);
const std::string& traceTemporaryPath(const TraceFile& trace);

// The spool of run `run` (0 <= run < the runs opened), owned by `trace`.
std::FILE* traceSpool(const TraceFile& trace, std::size_t run);

// Bytes a trace of the runs of every policy (kSmPolicies) of one
// configuration of `tasks` over `horizon` with slices of `theta` is expected
// to take: a few events for
// every job and every slice boundary. An estimate for a bound given before
// the run, not a promise.
double estimateTraceBytes(const std::vector<Task>& tasks, double horizon, double theta);

// Writes the trace of `runs` (runs[i] spooled to trace.spools[i]) to the
// staged file and renames it onto its path. Returns false, leaving the path
// as it was and the staged file removed, when `stop` is set before the
// rename. Throws std::system_error naming the path and the reason when a
// spool or the file cannot be read or written; the path is then left as it
// was too.
bool writeTraceFile(TraceFile& trace, const TraceHeader& header, const std::vector<Task>& tasks,
                    const std::vector<TraceSink*>& runs, const std::atomic<bool>* stop);

}  // namespace smsweep

#endif  // SMSWEEP_OUTPUT_TRACE_FILE_H_

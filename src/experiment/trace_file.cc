/*
 * Builds the JSON trace of finished runs and writes it in one go. openTraceFile comes first and
 * supplies the handle; writeTraceFile then has formatTraceFile assemble the whole text in memory
 * from the header, the tasks and the runs' outcomes and events. Writing also closes the handle, so
 * a TraceFile serves for one write.
 */
#include "experiment/trace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// 17 significant digits are enough to read the same double back; 0.1 appears as
// 0.10000000000000001. The value must be finite, as JSON has no form for infinity or NaN.
std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string taskList(const std::vector<Task>& tasks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    if (i > 0) text += ",";
    // Tasks are numbered from 1, so tasks[0] is "task":1.
    text += "\n  {\"task\":" + std::to_string(i + 1) + ",\"cost\":" + number(task.cost) +
            ",\"period\":" + number(task.period) + ",\"deadline\":" + number(task.deadline);
    // A task without a lock request gets no "durations" key at all, rather than an empty list.
    if (task.lockRequest) {
      text += ",\"durations\":[";
      const std::vector<double>& durations = task.lockRequest->durations;
      for (std::size_t d = 0; d < durations.size(); ++d) {
        if (d > 0) text += ",";
        text += number(durations[d]);
      }
      text += "]";
    }
    text += "}";
  }
  return text + "]";
}

std::string runList(const std::vector<const TraceSink*>& runs) {
  std::string text = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunOutcome& outcome = runs[i]->outcome;
    if (i > 0) text += ",";
    text += "\n  {\"pid\":" + std::to_string(runs[i]->pid) +
            ",\"smlp\":" + std::to_string(rowOf(outcome.policy).column) +
            ",\"dlmiss\":" + std::to_string(outcome.deadlineMisses) +
            ",\"wpiblock\":" + number(outcome.worstBlocking) +
            ",\"jobs\":" + std::to_string(outcome.releasedJobs) +
            ",\"unfinished\":" + std::to_string(outcome.unfinishedJobs) + "}";
  }
  return text + "]";
}

// Metadata that labels the run's process and sorts it by pid. Both entries end in ",\n" like the
// recorded events, so that the pieces can simply be joined.
std::string processNames(const TraceSink& run) {
  // Goes into the JSON unescaped, so a trace name must hold no quotes, backslashes or control
  // characters.
  const char* name = rowOf(run.outcome.policy).traceName;
  const std::string pid = std::to_string(run.pid);
  return "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + pid + ",\"args\":{\"name\":\"" +
         name + "\"}},\n{\"ph\":\"M\",\"name\":\"process_sort_index\",\"pid\":" + pid +
         ",\"args\":{\"sort_index\":" + pid + "}},\n";
}

}  // namespace

std::string formatTraceFile(const TraceHeader& header, const std::vector<Task>& tasks,
                            const std::vector<const TraceSink*>& runs) {
  std::string text =
      "{\"displayTimeUnit\":\"ms\",\n\"otherData\":{\n"
      " \"time_unit\":\"ts and dur are simulated time in microseconds (1 ms = 1000); times in "
      "args are simulated ms\",\n \"M\":" +
      std::to_string(header.cores) + ",\"H\":" + std::to_string(header.sms) +
      ",\"theta\":" + number(header.theta) + ",\"horizon\":" + number(header.horizon) +
      ",\"seed\":" + std::to_string(header.seed) + ",\n \"tasks\":" + taskList(tasks) +
      ",\n \"runs\":" + runList(runs) + "},\n\"traceEvents\":[\n";
  std::string events;
  for (const TraceSink* run : runs) events += processNames(*run) + run->events;
  // Every event ends in ",\n"; the last one closes the list instead.
  if (events.size() >= 2) events.resize(events.size() - 2);
  return text + events + "\n]}\n";
}

TraceFile openTraceFile(const std::string& path) {
  TraceFile trace;
  trace.path = path;
  trace.file.reset(std::fopen(path.c_str(), "w"));
  if (!trace.file) {
    throw std::runtime_error("cannot open the trace file " + path + ": " + std::strerror(errno));
  }
  return trace;
}

void writeTraceFile(TraceFile& trace, const TraceHeader& header, const std::vector<Task>& tasks,
                    const std::vector<const TraceSink*>& runs) {
  const std::string text = formatTraceFile(header, tasks, runs);
  const bool written = std::fwrite(text.data(), 1, text.size(), trace.file.get()) == text.size();
  // Saved because the fclose below may overwrite errno; the message uses this value when the write
  // failed and the later errno when only the close did.
  const int writeError = errno;
  // release() gives up ownership first, so that the destructor does not close the file again. The
  // close also flushes, so a full disk may show only here.
  const bool closed = std::fclose(trace.file.release()) == 0;
  if (!written || !closed) {
    throw std::runtime_error("cannot write the trace file " + trace.path + ": " +
                             std::strerror(written ? errno : writeError));
  }
}

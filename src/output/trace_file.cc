/*
 * Builds one Trace Event JSON document from finished runs, either as a string in memory or
 * streamed to a staged file. Both routes share the same opening, process names and closing, and
 * differ only in where the events come from. The streamed route needs openTraceFile first, then
 * the runs recording into their spools, then writeTraceFile, which joins the spools in run order
 * and commits the staged file. Commas follow events rather than precede them, so each route drops
 * the final two bytes before closing the list.
 */
#include "output/trace_file.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "sim/sm_policy.h"

namespace smsweep {

namespace {

// Seventeen significant digits let a double be read back exactly, at the price of text such as
// 0.10000000000000001 for 0.1. Values must be finite, as JSON has no inf or nan.
std::string number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Tasks are numbered from 1 in list order, and an empty list gives "[]". Only a task with a lock
// request gets a "durations" key.
std::string taskList(const std::vector<Task>& tasks) {
  std::string text = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& task = tasks[i];
    if (i > 0) text += ",";
    text += "\n  {\"task\":" + std::to_string(i + 1) + ",\"cost\":" + number(task.cost) +
            ",\"period\":" + number(task.period) + ",\"deadline\":" + number(task.deadline);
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

// The pid here is the one processNames writes, which ties an outcome to its process in the event
// list.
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

// Both metadata events end in ",\n" like the run's own, so the list closes correctly even after a
// run without events. The name goes in unescaped and must need no JSON escapes.
std::string processNames(const TraceSink& run) {
  const char* name = rowOf(run.outcome.policy).traceName;
  const std::string pid = std::to_string(run.pid);
  return "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + pid + ",\"args\":{\"name\":\"" +
         name + "\"}},\n{\"ph\":\"M\",\"name\":\"process_sort_index\",\"pid\":" + pid +
         ",\"args\":{\"sort_index\":" + pid + "}},\n";
}

// Everything before the first event.
std::string traceOpening(const TraceHeader& header, const std::vector<Task>& tasks,
                         const std::vector<const TraceSink*>& runs) {
  // Leaves the outer object and the traceEvents array open; kTraceClosing ends both.
  return "{\"displayTimeUnit\":\"ms\",\n\"otherData\":{\n"
         " \"time_unit\":\"ts and dur are simulated time in microseconds (1 ms = 1000); times in "
         "args are simulated ms\",\n \"M\":" +
         std::to_string(header.cores) + ",\"H\":" + std::to_string(header.sms) +
         ",\"theta\":" + number(header.theta) + ",\"horizon\":" + number(header.horizon) +
         ",\"seed\":" + std::to_string(header.seed) +
         (header.sequential ? ",\"job_order\":\"sequential\"" : "") +
         ",\n \"tasks\":" + taskList(tasks) + ",\n \"runs\":" + runList(runs) +
         "},\n\"traceEvents\":[\n";
}

constexpr const char* kTraceClosing = "\n]}\n";

// Throws "<what> <path>: <reason>" as a std::system_error, so that callers
// that report files as the system does (the Python module) have the errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  // A failed stdio call may leave errno at 0, which would read as success, so EIO stands in.
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what + " " + path);
}

// Writes what it is given to `out`, holding the last two bytes back: every
// event ends in ",\n", and the last one's are dropped to close the list.
struct EventWriter {
  // Borrowed: the writer never closes it.
  std::FILE* out = nullptr;
  std::string held;
  // Stays set once a write has failed; callers must check it, as writeEvents reports nothing.
  bool failed = false;
};

// Works across chunk edges that split the separator: after a chunk ending in "},", those two bytes
// are held; a next chunk of "\n" makes three, so "}" is written and ",\n" is held.
void writeEvents(EventWriter& writer, const char* data, std::size_t size) {
  writer.held.append(data, size);
  // Also keeps the unsigned subtraction below from wrapping.
  if (writer.held.size() <= 2) return;
  const std::size_t ready = writer.held.size() - 2;
  if (std::fwrite(writer.held.data(), 1, ready, writer.out) != ready) writer.failed = true;
  writer.held.erase(0, ready);
}

}  // namespace

std::string formatTraceFile(const TraceHeader& header, const std::vector<Task>& tasks,
                            const std::vector<const TraceSink*>& runs) {
  std::string events;
  for (const TraceSink* run : runs) events += processNames(*run) + run->events;
  // Every event ends in ",\n"; the last one closes the list instead.
  if (events.size() >= 2) events.resize(events.size() - 2);
  return traceOpening(header, tasks, runs) + events + kTraceClosing;
}

void openTraceFile(TraceFile& trace, const std::string& path, std::size_t runs) {
  if (!stageFile(trace.staged, path)) fail("cannot open the trace file", path, errno);
  for (std::size_t i = 0; i < runs; ++i) {
    // The handle is in place before the file exists; a null one is never passed to fclose.
    FileHandle& spool = trace.spools.emplace_back(nullptr, &std::fclose);
    std::string name = trace.staged.temporaryPath + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) fail("cannot open the trace file", path, errno);
    // The open descriptor keeps the file usable without its name.
    unlink(name.c_str());
    spool.reset(fdopen(fd, "w+b"));
    if (!spool) {
      // Saved first because close may change errno; a failed fdopen leaves the descriptor to be
      // closed here.
      const int error = errno;
      close(fd);
      fail("cannot open the trace file", path, error);
    }
  }
}

double estimateTraceBytes(const std::vector<Task>& tasks, double horizon, double theta) {
  // Measured on the example: about 1000 to 1300 bytes per job and run (its
  // release, slices, section, grant, counters and completion) and 150 per
  // slice boundary; preemptions add slices.
  constexpr double kBytesPerJob = 1500.0;
  constexpr double kBytesPerBoundary = 200.0;
  double jobs = 0.0;
  // A started period counts as a job: a horizon of 105 with period 10 gives 11.
  for (const Task& task : tasks) jobs += std::ceil(horizon / task.period);
  const double boundaries = theta > 0 ? std::ceil(horizon / theta) : 0.0;
  // One task of period 10 over a horizon of 100 with theta 25 gives 10 jobs and 4 boundaries, so
  // 15800 bytes per policy.
  return static_cast<double>(kSmPolicyCount) *
         (jobs * kBytesPerJob + boundaries * kBytesPerBoundary);
}

bool writeTraceFile(TraceFile& trace, const TraceHeader& header, const std::vector<Task>& tasks,
                    const std::vector<TraceSink*>& runs, const std::atomic<bool>* stop) {
  const std::string& path = trace.staged.finalPath;
  // Stopped: the staged file goes at once, not when `trace` goes away.
  const auto stopped = [&trace, stop] {
    // A null `stop` means the write cannot be stopped. Later calls may find the file already
    // removed, which is harmless as the result of remove is ignored.
    if (stop == nullptr || !stop->load()) return false;
    std::remove(trace.staged.temporaryPath.c_str());
    return true;
  };
  FileHandle out(std::fopen(trace.staged.temporaryPath.c_str(), "wb"), &std::fclose);
  if (!out) fail("cannot write the trace file", path, errno);
  const std::vector<const TraceSink*> finished(runs.begin(), runs.end());
  // Reads every run's outcome, so the runs must be finished by now.
  const std::string opening = traceOpening(header, tasks, finished);
  if (std::fwrite(opening.data(), 1, opening.size(), out.get()) != opening.size()) {
    fail("cannot write the trace file", path, errno);
  }
  EventWriter writer{out.get(), {}, false};
  std::vector<char> buffer(TraceSink::kSpoolChunk);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    TraceSink& run = *runs[i];
    std::FILE* spool = i < trace.spools.size() ? trace.spools[i].get() : nullptr;
    // Must precede the reading of run.events and the rewinding of the spool, since it can change
    // what is left in either.
    if (!flushTraceEvents(run)) fail("cannot write the trace file", path, run.spoolError);
    const std::string names = processNames(run);
    writeEvents(writer, names.data(), names.size());
    writeEvents(writer, run.events.data(), run.events.size());
    if (spool == nullptr) continue;
    // A stream opened for update needs a flush or a seek between writing and reading.
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
      fail("cannot write the trace file", path, errno);
    }
    std::size_t n;
    // A stop ends only this copy; the return comes after the loop over the runs.
    while (!stopped() && (n = std::fread(buffer.data(), 1, buffer.size(), spool)) > 0) {
      writeEvents(writer, buffer.data(), n);
    }
    // fread gives 0 at the end and on an error alike; ferror tells them apart.
    if (std::ferror(spool)) fail("cannot read back the trace of", path, errno);
    if (writer.failed) fail("cannot write the trace file", path, errno);
  }
  if (stopped()) return false;
  const bool written = std::fputs(kTraceClosing, out.get()) >= 0 && !writer.failed;
  // Kept because fclose may overwrite the errno of a failed write.
  const int writeError = errno;
  // Closed by hand, since buffered bytes may fail to reach the file only now and the handle's
  // deleter would discard that result.
  const bool closed = std::fclose(out.release()) == 0;
  if (!written || !closed) fail("cannot write the trace file", path, written ? errno : writeError);
  // Last look at `stop`: one set after this no longer prevents the rename.
  if (stopped()) return false;
  if (!commitStagedFile(trace.staged)) fail("cannot write the trace file", path, errno);
  return true;
}

const std::string& tracePath(const TraceFile& trace) { return trace.staged.finalPath; }

const std::string& traceTemporaryPath(const TraceFile& trace) { return trace.staged.temporaryPath; }

// The index is not checked, and the stream must not be closed by the caller, as its handle stays
// in `spools`.
std::FILE* traceSpool(const TraceFile& trace, std::size_t run) { return trace.spools[run].get(); }

}  // namespace smsweep

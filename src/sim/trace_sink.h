#ifndef SMSWEEP_SIM_TRACE_SINK_H_
#define SMSWEEP_SIM_TRACE_SINK_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/no_index.h"
#include "sim/run_outcome.h"
#include "sim/time_grid.h"
#include "workload/task.h"

namespace smsweep {

// Records one run as Trace Event JSON (the format Perfetto and
// chrome://tracing open): a track per core with one complete ("X") slice per
// execution interval of a job, SM-pool tracks with one slice per critical
// section and a "free SMs" counter, and instant events for releases, slice
// boundaries, grants, completions (misses flagged) and the end of the window.
//
// A run records only when its Simulation holds a sink; only the traced
// instantiation of the model and the engines' loops calls the hooks below,
// so a run without a trace does no other work. The sink knows jobs by their slot (the engine's job
// index) and keeps what a slice needs to say about them itself, so it reads nothing of the engine's
// state.
//
// Times: the hooks take simulated ms; events carry ts and dur in microseconds
// (1 ms = 1000), as the format requires, each ts the event's time rounded
// once to whole ns and written as an exact decimal, each dur the difference
// of its end and start so rounded; args carry ms exactly. Tracks: tid c is core
// c (0..M-1), tid M + l is lane l of the SM pool (a section takes the lowest
// lane free at its grant, so overlapping sections never share a track), and
// tid kReleaseTrack holds the releases. Not thread-safe; one sink per run.
struct TraceSink {
  static constexpr std::uint32_t kReleaseTrack = 1000000;

  struct JobInfo {
    std::uint32_t task = 0;   // 1-based, in task-set order
    std::uint32_t index = 0;  // 0-based among the task's jobs
    double release = 0.0;
    double deadline = 0.0;       // absolute
    double cost = 0.0;           // CPU work, the section's single-SM length included
    double sectionLength = 0.0;  // single-SM length of its section; 0 without one
    bool hasSection = false;
    bool released = false;
    bool done = false;
  };
  struct CoreSlice {
    std::uint32_t job = kNone;  // kNone while the core is idle
    double start = 0.0;
    double remaining = 0.0;  // the job's remaining work at `start`
  };
  struct Section {
    std::uint32_t job = kNone;  // kNone for a free lane
    double start = 0.0;
    double finish = 0.0;
    std::uint32_t sms = 0;
    double blocking = 0.0;
  };

  int pid = 1;              // the process of this run in the trace
  std::uint32_t cores = 0;  // M
  std::uint32_t sms = 0;    // H
  double theta = 0.0;       // slice length, ms; 0 or less: no slices
  TimeGrid slices;          // the slice boundaries (time_grid.h)
  double horizon = 0.0;     // end of the window, ms
  double now = 0.0;         // time of the event being handled, ms
  std::uint32_t freeSms = 0;
  std::vector<JobInfo> jobs;            // by slot
  std::vector<std::uint32_t> jobsMade;  // by task - 1: jobs made so far
  std::vector<CoreSlice> coreSlices;
  std::vector<Section> lanes;  // sections in progress, by lane
  RunOutcome outcome;          // set when the run has finished
  bool finished = false;
  std::string events;  // JSON objects, each followed by ",\n"
  // Where the events go while the run is recorded, so that a long run's
  // trace is never held whole (not owned; null: they all stay in `events`).
  // `events` is written there and emptied whenever it holds kSpoolChunk
  // bytes or more. spoolError is the errno of the first write that failed,
  // 0 while none has; nothing more is written after it.
  static constexpr std::size_t kSpoolChunk = std::size_t{1} << 20;
  std::FILE* spool = nullptr;
  int spoolError = 0;
};

// Writes the events held in `sink.events` to its spool and empties them; false
// (spoolError set) when that write, or an earlier one, failed. Nothing
// happens without a spool.
bool flushTraceEvents(TraceSink& sink);

// Starts recording a run of M `cores` and H `sms` with the slice boundaries
// of `slices` (step 0: no slices) over [0, horizon] as process `pid`;
// anything recorded before is dropped (the spool, which is kept, is
// emptied).
void startTrace(TraceSink& sink, int pid, std::uint32_t cores, std::uint32_t sms,
                const TimeGrid& slices, double horizon);

// The engine has made the job of `slot`, the next job of `task` (1-based;
// each task's jobs are made in release order, which numbers them): its times
// and work, and its section's single-SM length (0 and hasSection false
// without a lock request). A slot may be made again once its job is done.
void traceJobCreated(TraceSink& sink, std::uint32_t slot, std::uint32_t task, double release,
                     double deadline, double cost, bool hasSection, double sectionLength);

// The same for a job of `task` released at `release`.
void traceJobCreated(TraceSink& sink, std::uint32_t slot, std::uint32_t task, double release,
                     const Task& made);

// The model is about to handle, at `time` (ms), the release of the job of
// `slot`, the end of its critical section (its SMs return to the pool), its
// completion, or the start of a slice. Each is the first hook of its event,
// so the hooks that follow it record at that time.
void traceRelease(TraceSink& sink, std::uint32_t slot, double time);
void traceSectionEnd(TraceSink& sink, std::uint32_t slot, double time);
void traceCompletion(TraceSink& sink, std::uint32_t slot, double time);
void traceSliceStart(TraceSink& sink, double time);

// Under JobOrder::Sequential: the job of `slot` was released at `release`
// (ms) but waited for its task's previous job. Recorded when it becomes
// eligible (its traceRelease at that instant then marks it "eligible") or
// at the end of the window, so its events need not be in time order; its
// release instant says "waits".
void traceWaitingRelease(TraceSink& sink, std::uint32_t slot, double release);

// The job of `slot` starts to run on `core` with `remaining` work.
void traceJobOnCore(TraceSink& sink, std::uint32_t core, std::uint32_t slot, double remaining);

// The job on `core` leaves it (preempted or done) with `remaining` work.
void traceJobOffCore(TraceSink& sink, std::uint32_t core, double remaining);

// The request of the job of `slot` is granted `sms` SMs until `finish`, after
// waiting `blocking` ms.
void traceGrant(TraceSink& sink, std::uint32_t slot, std::uint32_t sms, double finish,
                double blocking);

// The run has ended with `outcome`: what still runs is cut at the horizon,
// each job released and not completed gets an "unfinished" instant (a miss
// when its deadline is not after the horizon), every slice boundary of the
// window and the window's end are marked. (The boundaries are marked here,
// from Theta, because an engine need not play a boundary at which no request
// waits.)
void finishTrace(TraceSink& sink, const RunOutcome& outcome);

}  // namespace smsweep

#endif  // SMSWEEP_SIM_TRACE_SINK_H_

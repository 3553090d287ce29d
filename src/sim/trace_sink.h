#ifndef SMSWEEP_SIM_TRACE_SINK_H_
#define SMSWEEP_SIM_TRACE_SINK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/run_outcome.h"
#include "sim/simulation.h"

// Records one run as Trace Event JSON (the format Perfetto and
// chrome://tracing open): a track per core with one complete ("X") slice per
// execution interval of a job, SM-pool tracks with one slice per critical
// section and a "free SMs" counter, and instant events for releases, slice
// boundaries, grants, completions (misses flagged) and the end of the window.
//
// A run records only when its Simulation holds a sink; the engine calls the
// hooks below behind one null test, so a run without a trace does no other
// work. The sink knows jobs by their slot (the engine's job index) and keeps
// what a slice needs to say about them itself, so it reads nothing of the
// engine's state.
//
// Times: the hooks take simulated ms; events carry ts and dur in microseconds
// (1 ms = 1000), as the format requires; args carry ms. Tracks: tid c is core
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
  double horizon = 0.0;     // end of the window, ms
  double now = 0.0;         // time of the event being handled, ms
  std::uint32_t freeSms = 0;
  std::vector<JobInfo> jobs;  // by slot
  std::vector<CoreSlice> coreSlices;
  std::vector<Section> lanes;  // sections in progress, by lane
  RunOutcome outcome;          // set when the run has finished
  bool finished = false;
  std::string events;  // JSON objects, each followed by ",\n"
};

// Starts recording a run of M `cores` and H `sms` over [0, horizon] as
// process `pid`; anything recorded before is dropped.
void startTrace(TraceSink& sink, int pid, std::uint32_t cores, std::uint32_t sms, double horizon);

// The engine has made the job of `slot`: its task (1-based), its index among
// the task's jobs, its times and work, and its section's single-SM length
// (sectionLength 0 and hasSection false without a lock request).
void traceJobCreated(TraceSink& sink, std::uint32_t slot, std::uint32_t task, std::uint32_t index,
                     double release, double deadline, double cost, bool hasSection,
                     double sectionLength);

// The loop is about to handle an event of `kind` at `time` (ms) for the job
// of `slot` (kNone for a slice boundary). Records the instant for releases,
// boundaries and completions, and ends the section of a RequestDone.
void traceEvent(TraceSink& sink, EventKind kind, double time, std::uint32_t slot);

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
// when its deadline is not after the horizon), and the window's end is marked.
void finishTrace(TraceSink& sink, const RunOutcome& outcome);

#endif  // SMSWEEP_SIM_TRACE_SINK_H_

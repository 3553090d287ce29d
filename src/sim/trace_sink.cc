/*
 * Turns the steps of a simulated run into trace-event JSON text, gathered in sink.events and moved
 * to the spool file, if there is one, whenever a chunk has built up. startTrace must come first
 * and finishTrace last; between them, job slots, core slices and section lanes record what is
 * open, and an interval is written only when it closes. Several calls take no time of their own
 * and use sink.now, which the release, completion, section-end and slice-start calls set.
 */
#include "sim/trace_sink.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace smsweep {

namespace {

// Appends one printf-formatted piece to the sink's events.
__attribute__((format(printf, 2, 3))) void append(TraceSink& sink, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // The returned length is that of the full text even when the buffer cut it short, hence the cap
  // at 1023 below; a negative one is a formatting error and appends nothing.
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length > 0) {
    sink.events.append(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
  }
  if (sink.spool != nullptr && sink.events.size() >= TraceSink::kSpoolChunk) flushTraceEvents(sink);
}

// Simulated ms rounded once to whole nanoseconds, halves away from zero.
std::int64_t nanos(double ms) { return std::llround(ms * 1e6); }

// Whole nanoseconds as the exact decimal of microseconds, the file's unit
// ("1163.623", "20000"), so that a reader that rounds ts and dur to whole
// ns gets back these very ns.
std::array<char, 32> microsText(std::int64_t ns) {
  std::array<char, 32> text{};
  const long long whole = std::llabs(ns / 1000);
  const long long fraction = std::llabs(ns % 1000);
  // The sign is kept apart because integer division loses it for small values: -500 ns has a whole
  // part of 0 and must still read "-0.5".
  const char* sign = ns < 0 ? "-" : "";
  if (fraction == 0) {
    std::snprintf(text.data(), text.size(), "%s%lld", sign, whole);
    return text;
  }
  int length = std::snprintf(text.data(), text.size(), "%s%lld.%03lld", sign, whole, fraction);
  // Trailing zeros go, so 1163620 ns gives "1163.62". The fraction is not zero here, so the loop
  // stops before the point.
  while (text[static_cast<std::size_t>(length) - 1] == '0')
    text[static_cast<std::size_t>(--length)] = '\0';
  return text;
}

// Lanes are numbered on from the cores: with 4 cores, lane 0 is track 4.
std::uint32_t laneTrack(const TraceSink& sink, std::uint32_t lane) { return sink.cores + lane; }

// Names track `tid` and places it at `order` among the process's tracks.
void nameTrack(TraceSink& sink, std::uint32_t tid, const std::string& name, std::uint32_t order) {
  append(sink,
         "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":%d,\"tid\":%u,\"args\":{\"name\":\"%s\"}},"
         "\n{\"ph\":\"M\",\"name\":\"thread_sort_index\",\"pid\":%d,\"tid\":%u,\"args\":{"
         "\"sort_index\":%u}},\n",
         sink.pid, tid, name.c_str(), sink.pid, tid, order);
}

// Samples sink.freeSms at sink.now, so callers update both before the call.
void freeSmsCounter(TraceSink& sink) {
  append(sink,
         "{\"ph\":\"C\",\"name\":\"free SMs\",\"pid\":%d,\"tid\":%u,\"ts\":%s,\"args\":{"
         "\"free\":%u}},\n",
         sink.pid, sink.cores, microsText(nanos(sink.now)).data(), sink.freeSms);
}

// The identity and times of a job, as the args of its events begin.
void jobArgs(TraceSink& sink, const TraceSink::JobInfo& job) {
  // 17 significant digits let a reader recover the exact double.
  append(sink, "\"task\":%u,\"job\":%u,\"release\":%.17g,\"deadline\":%.17g", job.task, job.index,
         job.release, job.deadline);
}

// Leaves the args object open for the caller to finish with "}},\n". With a job, the args already
// hold its fields, so the caller's text starts with a comma; with a null job it must not.
void instant(TraceSink& sink, const char* scope, const char* category, const char* what,
             std::uint32_t tid, double time, const TraceSink::JobInfo* job) {
  append(sink, "{\"ph\":\"i\",\"s\":\"%s\",\"cat\":\"%s\",\"name\":\"%s", scope, category, what);
  if (job != nullptr) append(sink, " T%u", job->task);
  append(sink, "\",\"pid\":%d,\"tid\":%u,\"ts\":%s,\"args\":{", sink.pid, tid,
         microsText(nanos(time)).data());
  if (job != nullptr) jobArgs(sink, *job);
}

// Opens a complete ("X") event of `job` on track `tid` over [start, end] ms,
// with the job's args and then its own start, end and in_progress; the
// caller appends its further args and closes it with "}},\n". ts and dur
// come from start and end, each rounded once to whole ns, so that a slice
// ends in the very ns its neighbour on the track starts in.
void completeEvent(TraceSink& sink, const char* category, const char* suffix, std::uint32_t tid,
                   const TraceSink::JobInfo& job, double start, double end, bool inProgress) {
  // The duration is the difference of two rounded ends, not a rounded difference: from 1.4 ns to
  // 2.6 ns gives start 1 and duration 2, ending at 3, where rounding 1.2 would have ended at 2.
  const std::int64_t startNs = nanos(start);
  append(sink,
         "{\"ph\":\"X\",\"cat\":\"%s\",\"name\":\"T%u%s\",\"pid\":%d,\"tid\":%u,\"ts\":%s,"
         "\"dur\":%s,\"args\":{",
         category, job.task, suffix, sink.pid, tid, microsText(startNs).data(),
         microsText(nanos(end) - startNs).data());
  jobArgs(sink, job);
  append(sink, ",\"start\":%.17g,\"end\":%.17g,\"in_progress\":%s", start, end,
         inProgress ? "true" : "false");
}

void endSection(TraceSink& sink, std::uint32_t lane, double end, bool inProgress) {
  TraceSink::Section& section = sink.lanes[lane];
  completeEvent(sink, "section", " section", laneTrack(sink, lane), sink.jobs[section.job],
                section.start, end, inProgress);
  append(sink, ",\"sms\":%u,\"blocking\":%.17g}},\n", section.sms, section.blocking);
  // Clearing the job frees the lane for a later grant; its sms stays readable until then.
  section.job = kNone;
}

// The slice ends at sink.now, so that must already be the time the job leaves the core.
void endSlice(TraceSink& sink, std::uint32_t core, double remaining, bool inProgress) {
  TraceSink::CoreSlice& slice = sink.coreSlices[core];
  completeEvent(sink, "job", "", core, sink.jobs[slice.job], slice.start, sink.now, inProgress);
  append(sink, ",\"remaining_start\":%.17g,\"remaining_end\":%.17g}},\n", slice.remaining,
         remaining);
  slice.job = kNone;
}

}  // namespace

// Without a spool the events stay in memory and this succeeds. After a first write error nothing
// more is written, yet the buffer is still cleared, so a failed spool cannot make it grow; the
// error is kept and each later call returns false.
bool flushTraceEvents(TraceSink& sink) {
  if (sink.spool == nullptr) return true;
  if (sink.spoolError == 0 && !sink.events.empty() &&
      std::fwrite(sink.events.data(), 1, sink.events.size(), sink.spool) != sink.events.size()) {
    sink.spoolError = errno != 0 ? errno : EIO;
  }
  sink.events.clear();
  return sink.spoolError == 0;
}

void startTrace(TraceSink& sink, int pid, std::uint32_t cores, std::uint32_t sms,
                const TimeGrid& slices, double horizon) {
  std::FILE* spool = sink.spool;
  // Resets everything from an earlier run, including its spool error; only the spool handle is
  // carried over, and its file is emptied. If truncation fails, the error set here makes later
  // flushes discard their events.
  sink = TraceSink{};
  if (spool != nullptr) {
    std::rewind(spool);
    if (ftruncate(fileno(spool), 0) != 0) sink.spoolError = errno;
  }
  sink.spool = spool;
  sink.pid = pid;
  sink.cores = cores;
  sink.sms = sms;
  sink.theta = slices.step;
  sink.slices = slices;
  sink.horizon = horizon;
  sink.freeSms = sms;
  sink.coreSlices.assign(cores, {});
  for (std::uint32_t c = 0; c < cores; ++c) nameTrack(sink, c, "core " + std::to_string(c), c);
  // Lanes take the places between the cores and the releases.
  nameTrack(sink, TraceSink::kReleaseTrack, "releases", cores + sms + 1);
  freeSmsCounter(sink);
}

// Overwrites whatever job held the slot before, so that job's slice and section must already be
// closed, as they look it up by slot. Tasks count from 1 here: task 3 uses jobsMade[2], and its
// jobs are numbered from 0 in order of creation.
void traceJobCreated(TraceSink& sink, std::uint32_t slot, std::uint32_t task, double release,
                     double deadline, double cost, bool hasSection, double sectionLength) {
  if (slot >= sink.jobs.size()) sink.jobs.resize(std::size_t{slot} + 1);
  if (task > sink.jobsMade.size()) sink.jobsMade.resize(task, 0);
  TraceSink::JobInfo& job = sink.jobs[slot];
  job = TraceSink::JobInfo{};
  job.task = task;
  job.index = sink.jobsMade[task - 1]++;
  job.release = release;
  job.deadline = deadline;
  job.cost = cost;
  job.hasSection = hasSection;
  job.sectionLength = sectionLength;
}

void traceJobCreated(TraceSink& sink, std::uint32_t slot, std::uint32_t task, double release,
                     const Task& made) {
  traceJobCreated(sink, slot, task, release, release + made.deadline, made.cost,
                  made.lockRequest.has_value(),
                  made.lockRequest ? made.lockRequest->durations[1] : 0.0);
}

namespace {

// Takes its time as an argument and leaves sink.now alone, so that a release can be noted without
// moving the trace's clock.
void releaseInstant(TraceSink& sink, TraceSink::JobInfo& job, double time, bool waits) {
  job.released = true;
  instant(sink, "t", "release", "release", TraceSink::kReleaseTrack, time, &job);
  append(sink, ",\"cost\":%.17g,\"lock_request\":%s,\"section_1sm\":%.17g%s}},\n", job.cost,
         job.hasSection ? "true" : "false", job.sectionLength, waits ? ",\"waits\":true" : "");
}

}  // namespace

void traceRelease(TraceSink& sink, std::uint32_t slot, double time) {
  sink.now = time;
  TraceSink::JobInfo& job = sink.jobs[slot];
  if (job.released) {
    // Released earlier, waiting for its task's previous job: eligible now.
    instant(sink, "t", "eligible", "eligible", TraceSink::kReleaseTrack, time, &job);
    append(sink, "}},\n");
    return;
  }
  releaseInstant(sink, job, time, false);
}

// Marks the job as released, so a later traceRelease for the slot writes "eligible" instead of a
// second release, and finishTrace reports it if it never completes.
void traceWaitingRelease(TraceSink& sink, std::uint32_t slot, double release) {
  releaseInstant(sink, sink.jobs[slot], release, true);
}

void traceSectionEnd(TraceSink& sink, std::uint32_t slot, double time) {
  sink.now = time;
  // A slot is expected in one lane at most, so the search stops at the first match. Without a
  // match, no event is written.
  for (std::uint32_t lane = 0; lane < sink.lanes.size(); ++lane) {
    if (sink.lanes[lane].job != slot) continue;
    // The SMs go back before the counter is sampled, so the sample shows the pool after the
    // section.
    sink.freeSms += sink.lanes[lane].sms;
    endSection(sink, lane, time, false);
    freeSmsCounter(sink);
    return;
  }
}

// The core is found only while the job's slice is open, so this must precede traceJobOffCore;
// otherwise the mark lands on track sink.cores, the first lane. Setting done keeps finishTrace
// from reporting the job as unfinished.
void traceCompletion(TraceSink& sink, std::uint32_t slot, double time) {
  sink.now = time;
  TraceSink::JobInfo& job = sink.jobs[slot];
  job.done = true;
  std::uint32_t core = 0;
  while (core < sink.cores && sink.coreSlices[core].job != slot) ++core;
  // Completing exactly at the deadline is in time.
  const bool miss = time > job.deadline;
  instant(sink, "t", "done", miss ? "MISS" : "done", core, time, &job);
  append(sink, ",\"completion\":%.17g,\"miss\":%s}},\n", time, miss ? "true" : "false");
}

void traceSliceStart(TraceSink& sink, double time) { sink.now = time; }

// Replaces the core's slice without writing it, so an earlier one must have been ended by
// traceJobOffCore.
void traceJobOnCore(TraceSink& sink, std::uint32_t core, std::uint32_t slot, double remaining) {
  sink.coreSlices[core] = {slot, sink.now, remaining};
}

void traceJobOffCore(TraceSink& sink, std::uint32_t core, double remaining) {
  endSlice(sink, core, remaining, false);
}

// Takes the lowest free lane and adds one only when all are busy, so sections that overlap in time
// get separate tracks: with lanes 0 and 2 busy, lane 1 is reused.
void traceGrant(TraceSink& sink, std::uint32_t slot, std::uint32_t sms, double finish,
                double blocking) {
  std::uint32_t lane = 0;
  while (lane < sink.lanes.size() && sink.lanes[lane].job != kNone) ++lane;
  if (lane == sink.lanes.size()) {
    sink.lanes.emplace_back();
    nameTrack(sink, laneTrack(sink, lane), "SM pool, lane " + std::to_string(lane),
              sink.cores + lane);
  }
  sink.lanes[lane] = {slot, sink.now, finish, sms, blocking};
  // The count is unsigned, so a grant must not exceed the free SMs: 8 free less 3 leaves 5.
  sink.freeSms -= sms;
  instant(sink, "t", "grant", "grant", laneTrack(sink, lane), sink.now, &sink.jobs[slot]);
  append(sink, ",\"sms\":%u,\"finish\":%.17g,\"blocking\":%.17g}},\n", sms, finish, blocking);
  freeSmsCounter(sink);
}

// Closes what the horizon cut off, with in_progress set, then marks unfinished jobs, slice
// boundaries and the end of the window.
void finishTrace(TraceSink& sink, const RunOutcome& outcome) {
  sink.now = sink.horizon;
  for (std::uint32_t c = 0; c < sink.cores; ++c) {
    const TraceSink::CoreSlice& slice = sink.coreSlices[c];
    if (slice.job == kNone) continue;
    // No caller supplies the work left, so it is derived from the time run: 15 ms at a slice start
    // of 90 leaves 5 at horizon 100.
    endSlice(sink, c, slice.remaining - (sink.now - slice.start), true);
  }
  for (std::uint32_t lane = 0; lane < sink.lanes.size(); ++lane) {
    if (sink.lanes[lane].job != kNone) endSection(sink, lane, sink.horizon, true);
  }
  for (const TraceSink::JobInfo& job : sink.jobs) {
    // Skips jobs created but not yet released as well as completed ones.
    if (!job.released || job.done) continue;
    // A deadline equal to the horizon is a miss here, as in countUnstarted, because the job is
    // still not done at that time.
    const bool miss = !(job.deadline > sink.horizon);
    instant(sink, "t", "unfinished", miss ? "MISS unfinished" : "unfinished",
            TraceSink::kReleaseTrack, sink.horizon, &job);
    append(sink, ",\"miss\":%s}},\n", miss ? "true" : "false");
  }
  if (sink.theta > 0) {
    // Boundaries lie strictly before the horizon: a step of 20 and a horizon of 100 give marks at
    // 0, 20, 40, 60 and 80.
    forEachGridTime(sink.slices, sink.horizon, [&sink](double time) {
      instant(sink, "p", "boundary", "slice boundary", sink.cores, time, nullptr);
      append(sink, "\"time\":%.17g}},\n", time);
    });
  }
  instant(sink, "p", "window", "end of window", 0, sink.horizon, nullptr);
  append(sink, "\"horizon\":%.17g}},\n", sink.horizon);
  sink.outcome = outcome;
  // Events short of a full chunk are still in sink.events at this point; with a spool, they reach
  // the file only through a further flushTraceEvents.
  sink.finished = true;
}

}  // namespace smsweep

#!/usr/bin/python3
"""Checks a schedule written by `smsweep -s ... -trace TRACE` against the model.

Usage: scripts/check_trace.py TRACE [--results RESULTS.csv]

For every run (process) of the trace it checks, from the trace alone:
  - every slice and instant lies inside the window [0, horizon];
  - ts and dur of every slice are whole nanoseconds, written as exact
    decimals of microseconds: ts is its start rounded once to whole ns and
    ts + dur its end so rounded, so that no slice overlaps the next one on
    its track when a reader rounds ts and dur to ns (as Perfetto does);
  - a job runs only after its release and, when it issues a lock request,
    only after its critical section has ended; it never runs after it has
    completed, and it completes exactly when it has executed its work (its
    cost less the single-SM length of its section);
  - under the sequential job order (otherData "job_order"), a job released
    while its task's previous job had not completed becomes eligible when
    that job completes, and runs (and issues its request) only from then on:
    no two jobs of one task overlap;
  - a core runs one job at a time, and a job runs on one core at a time;
  - global EDF: at every instant a ready job that waits finds every core
    busy with jobs of deadlines no later than its own (ties allowed);
  - the SMs granted at once never exceed H, every grant takes 1 to H SMs and
    keeps the rule of its run's SM policy (POLICY_RULES below: the whole
    pool grants H to every section), and a section never crosses a slice
    boundary (an instant within 0.0001 ms before a boundary counts as that
    boundary);
  - the misses it counts (jobs that completed after their deadline, and jobs
    not completed by the horizon whose deadline is not after it) equal the
    run's dlmiss: the matching row of RESULTS.csv when given, else the
    outcome recorded in the trace.
It prints one line per run and every violation, and exits 1 when there is
any (2 for a file it cannot read).
"""

import argparse
import csv
import heapq
import json
import math
import sys
from collections import defaultdict
from decimal import Decimal

EPS = 1e-6  # ms; tolerance for sums of times; ts and dur are whole ns
BOUNDARY_TOLERANCE = 1e-4  # ms; an instant this close to a boundary counts as it

# What the checker knows of an SM policy beyond the pool's bounds, one row
# per policy that has a rule of its own: the policy's name as the trace gives
# it (its runs' process is named "SMLP <column value>: <name>"), a test of
# the SMs of one grant at H SMs, and the end of the message when a grant
# fails it. The runs of a policy without a row (the one that chooses SMs per
# request, or a new one) are checked against the pool's bounds only.
POLICY_RULES = {
    "whole pool": (lambda sms, h: sms == h, "under the whole-pool policy"),
}


class Job:
    def __init__(self, key):
        self.key = key  # (task, job index)
        self.release = None
        self.deadline = None
        self.cost = None
        self.section_1sm = 0.0
        self.has_section = False
        self.section = None  # (start, end, sms, in_progress)
        self.slices = []  # (start, end, core)
        self.done_instant = None  # completion time the trace claims
        self.completion = None  # completion time found from the work executed
        self.ready = math.inf  # when it may run: its release, or the end of its section
        self.waits = False  # released while its task's previous job had not completed
        self.eligible = None  # when such a job became eligible; None: never

    def name(self):
        return "T%d job %d" % self.key


class Number(float):
    """A JSON decimal that keeps the text it was written as."""

    def __new__(cls, text):
        number = super().__new__(cls, text)
        number.text = text
        return number


def exact(value):
    """A JSON number as the exact decimal written."""
    return Decimal(value.text) if isinstance(value, Number) else Decimal(value)


def nanoseconds(ms):
    """ms rounded once to whole ns, halves away from zero (the writer's rule)."""
    scaled = abs(ms * 1e6)
    whole = math.floor(scaled)
    rounded = whole + (1 if scaled - whole >= 0.5 else 0)
    return rounded if ms >= 0 else -rounded


def load(path):
    try:
        with open(path) as f:
            return json.load(f, parse_float=Number)
    except (OSError, ValueError) as error:
        print("check_trace: cannot read %s: %s" % (path, error), file=sys.stderr)
        sys.exit(2)


def policy_names(trace):
    """The SM policy of each process, by pid, as its name gives it: the text
    after "SMLP n: " (the whole name when it has no such prefix)."""
    names = {}
    for event in trace["traceEvents"]:
        if event.get("ph") == "M" and event.get("name") == "process_name":
            name = event["args"]["name"]
            names[event["pid"]] = name.split(": ", 1)[1] if name.startswith("SMLP ") and ": " in name else name
    return names


def runs_of(trace):
    """The events of each process, by pid."""
    runs = defaultdict(list)
    for event in trace["traceEvents"]:
        if event.get("ph") != "M":
            runs[event["pid"]].append(event)
    return runs


class Checker:
    def __init__(self, info, pid, events):
        self.info = info
        self.pid = pid
        self.events = events
        self.cores = info["M"]
        self.sms = info["H"]
        self.theta = info["theta"]
        self.horizon = info["horizon"]
        self.tasks = {t["task"]: t for t in info["tasks"]}
        self.violations = []
        self.jobs = {}
        self.sections = []
        self.unfinished_instants = set()
        self.track_ns = defaultdict(list)  # tid -> (start ns, end ns, name) of its slices

    def fail(self, message):
        self.violations.append(message)

    def job(self, args):
        key = (args["task"], args["job"])
        if key not in self.jobs:
            self.jobs[key] = Job(key)
        return self.jobs[key]

    def read(self):
        for event in self.events:
            kind, cat, args = event["ph"], event.get("cat"), event.get("args", {})
            if kind == "X":
                self.read_slice(event, cat, args)
            elif kind == "i":
                self.read_instant(event, cat, args)

    def read_slice(self, event, cat, args):
        start, end = args["start"], args["end"]
        # ts and dur hold start and end rounded to ns: dur may be off by 1 ns.
        if abs(event["ts"] / 1000.0 - start) > EPS or abs(event["dur"] / 1000.0 - (end - start)) > 2 * EPS:
            self.fail("%s: ts/dur disagree with its start and end" % event["name"])
        self.read_nanoseconds(event, start, end)
        if start < -EPS or end > self.horizon + EPS or end < start - EPS:
            self.fail("%s [%g, %g] lies outside the window [0, %g]" % (event["name"], start, end, self.horizon))
        job = self.job(args)
        if cat == "job":
            job.slices.append((start, end, event["tid"]))
            if abs(args["remaining_start"] - (end - start) - args["remaining_end"]) > EPS:
                self.fail("%s on core %d [%g, %g]: remaining work does not drop by the time run"
                          % (job.name(), event["tid"], start, end))
        elif cat == "section":
            if job.section is not None:
                self.fail("%s has two critical sections" % job.name())
            job.section = (start, end, args["sms"], args["in_progress"])
            self.sections.append((start, end, args["sms"], job))

    def read_nanoseconds(self, event, start, end):
        ts, dur = exact(event["ts"]) * 1000, exact(event["dur"]) * 1000
        if ts != ts.to_integral_value() or dur != dur.to_integral_value():
            self.fail("%s at %g: ts %s or dur %s is no whole number of ns"
                      % (event["name"], start, event["ts"], event["dur"]))
            return
        if int(ts) != nanoseconds(start) or int(ts + dur) != nanoseconds(end):
            self.fail("%s [%r, %r]: ts and ts + dur are %d and %d ns, not its start and end rounded to ns"
                      % (event["name"], start, end, int(ts), int(ts + dur)))
        self.track_ns[event["tid"]].append((int(ts), int(ts + dur), event["name"]))

    def check_tracks_in_ns(self):
        """No slice starts before the previous one on its track has ended, in whole ns."""
        for tid, slices in self.track_ns.items():
            slices.sort()
            for (s1, e1, n1), (s2, e2, n2) in zip(slices, slices[1:]):
                if s2 < e1:
                    self.fail("track %d: %s starts at %d ns, before %s ends at %d ns" % (tid, n2, s2, n1, e1))

    def read_instant(self, event, cat, args):
        time = event["ts"] / 1000.0
        if time < -EPS or time > self.horizon + EPS:
            self.fail("instant %s at %g lies outside the window" % (event["name"], time))
        if cat == "release":
            job = self.job(args)
            if job.release is not None:
                self.fail("%s is released twice" % job.name())
            job.release, job.deadline, job.cost = args["release"], args["deadline"], args["cost"]
            job.has_section, job.section_1sm = args["lock_request"], args["section_1sm"]
            job.waits = args.get("waits", False)
        elif cat == "eligible":
            self.job(args).eligible = time
        elif cat == "done":
            self.job(args).done_instant = args["completion"]
        elif cat == "unfinished":
            self.unfinished_instants.add((args["task"], args["job"]))
        elif cat == "grant":
            self.check_grant(self.job(args), time, args["sms"], args["finish"])

    def check_release(self, job):
        task = self.tasks[job.key[0]]
        expected = job.key[1] * task["period"]
        if abs(job.release - expected) > EPS * max(1.0, expected):
            self.fail("%s is released at %g, not at %g" % (job.name(), job.release, expected))
        if abs(job.deadline - (job.release + task["deadline"])) > EPS * max(1.0, job.deadline):
            self.fail("%s has deadline %g, not release + %g" % (job.name(), job.deadline, task["deadline"]))
        if abs(job.cost - task["cost"]) > EPS:
            self.fail("%s has cost %g, not the task's %g" % (job.name(), job.cost, task["cost"]))

    def check_grant(self, job, start, sms, finish):
        if sms < 1 or sms > self.sms:
            self.fail("%s is granted %d SMs, more than H = %d or none" % (job.name(), sms, self.sms))
            return
        if self.rule is not None and not self.rule[0](sms, self.sms):
            self.fail("%s is granted %d SMs %s (H = %d)" % (job.name(), sms, self.rule[1], self.sms))
        durations = self.tasks[job.key[0]].get("durations")
        if durations is None:
            self.fail("%s is granted SMs but its task has no lock request" % job.name())
        elif abs(finish - start - durations[sms]) > EPS:
            self.fail("%s: a section on %d SMs lasts %g, not %g" % (job.name(), sms, finish - start, durations[sms]))
        if self.theta > 0:
            # The first boundary that counts as later than the grant.
            boundary = math.ceil((start + BOUNDARY_TOLERANCE) / self.theta) * self.theta
            if boundary < finish - EPS:
                self.fail("%s: section [%g, %g] crosses the slice boundary at %g"
                          % (job.name(), start, finish, boundary))

    def check_job(self, job):
        if job.release is None:
            self.fail("%s runs but is never released" % job.name())
            return
        self.check_release(job)
        job.slices.sort()
        ready = job.release
        if job.waits:
            # Under the sequential job order: from the completion of its
            # task's previous job on.
            ready = math.inf if job.eligible is None else job.eligible
            if job.eligible is not None and job.eligible < job.release - EPS:
                self.fail("%s is eligible at %g, before its release at %g" % (job.name(), job.eligible, job.release))
        elif job.eligible is not None:
            self.fail("%s is made eligible, but it did not wait" % job.name())
        start_at = ready
        if job.has_section:
            if job.section is None:
                if job.slices:
                    self.fail("%s runs without its critical section" % job.name())
                ready = math.inf
            else:
                start, end, _, in_progress = job.section
                if start < start_at - EPS:
                    self.fail("%s starts its section at %g, before it is eligible at %g" % (job.name(), start, start_at))
                ready = math.inf if in_progress else end
        elif job.section is not None:
            self.fail("%s has a section but no lock request" % job.name())
        job.ready = ready
        work = job.cost - (job.section_1sm if job.has_section else 0.0)
        executed = 0.0
        for start, end, core in job.slices:
            if start < ready - EPS:
                self.fail("%s runs on core %d at %g, before it is ready at %g" % (job.name(), core, start, ready))
            if job.completion is not None and end > job.completion + EPS:
                self.fail("%s runs on core %d at %g, after it completed at %g"
                          % (job.name(), core, start, job.completion))
            executed += end - start
            if job.completion is None and executed >= work - EPS * max(1.0, work):
                job.completion = end
        if job.completion is None and work <= EPS and ready <= self.horizon and job.done_instant is not None:
            job.completion = job.done_instant  # no work after its section: done at once
        if (job.completion is None) != (job.done_instant is None):
            self.fail("%s: executed %g of %g ms of work, but the trace says %s"
                      % (job.name(), executed, work, "done" if job.done_instant is not None else "not done"))
        elif job.completion is not None and abs(job.completion - job.done_instant) > EPS:
            self.fail("%s completes at %g, but its done instant says %g" % (job.name(), job.completion, job.done_instant))
        if job.completion is None and job.key not in self.unfinished_instants:
            self.fail("%s is not completed by the horizon but not marked unfinished" % job.name())

    def check_cores(self):
        by_core = defaultdict(list)
        for job in self.jobs.values():
            for start, end, core in job.slices:
                if not 0 <= core < self.cores:
                    self.fail("%s runs on core %d of %d" % (job.name(), core, self.cores))
                by_core[core].append((start, end, job))
            for (s1, e1, c1), (s2, e2, c2) in zip(job.slices, job.slices[1:]):
                if s2 < e1 - EPS:
                    self.fail("%s runs on cores %d and %d at once at %g" % (job.name(), c1, c2, s2))
        for core, slices in by_core.items():
            slices.sort(key=lambda s: (s[0], s[1]))
            for (s1, e1, j1), (s2, e2, j2) in zip(slices, slices[1:]):
                if s2 < e1 - EPS:
                    self.fail("core %d runs %s and %s at once at %g" % (core, j1.name(), j2.name(), s2))

    def check_sm_pool(self):
        changes = []
        for start, end, sms, job in self.sections:
            changes.append((start, 1, sms))
            changes.append((end, 0, -sms))  # ends before starts at equal times
        changes.sort()
        held = 0
        for time, _, delta in changes:
            held += delta
            if held > self.sms:
                self.fail("%d SMs are granted at once at %g, more than H = %d" % (held, time, self.sms))

    def check_sequences(self):
        """Under the sequential job order: a task's jobs never overlap, each
        waits until its predecessor completed and starts no later than that
        when it waited."""
        if self.info.get("job_order") != "sequential":
            return
        by_task = defaultdict(list)
        for job in self.jobs.values():
            by_task[job.key[0]].append(job)
        for jobs in by_task.values():
            jobs.sort(key=lambda job: job.key[1])
            for before, after in zip(jobs, jobs[1:]):
                first = [start for start, _, _ in after.slices]
                if after.section is not None:
                    first.append(after.section[0])
                if before.completion is None:
                    if first or after.eligible is not None:
                        self.fail("%s runs before %s has completed" % (after.name(), before.name()))
                    continue
                if first and min(first) < before.completion - EPS:
                    self.fail("%s starts at %g, before %s completes at %g"
                              % (after.name(), min(first), before.name(), before.completion))
                if after.waits and (after.eligible is None or abs(after.eligible - before.completion) > EPS):
                    self.fail("%s waits, but is not eligible when %s completes at %g"
                              % (after.name(), before.name(), before.completion))

    def check_edf(self):
        """Global EDF, checked on every open interval between two changes."""
        changes = defaultdict(list)
        for job in self.jobs.values():
            if job.ready <= self.horizon:
                changes[job.ready].append(("ready", job))
            if job.completion is not None:
                changes[job.completion].append(("done", job))
            for start, end, _ in job.slices:
                changes[start].append(("start", job))
                changes[end].append(("stop", job))
        times = sorted(changes)
        # Times closer than EPS are one instant.
        merged = []
        for time in times:
            if merged and time - merged[-1][0] <= EPS:
                merged[-1][1].extend(changes[time])
            else:
                merged.append((time, list(changes[time])))
        running = {}  # job key -> number of its slices running (0 or 1 when sound)
        ready, done = set(), set()
        waiting = []  # heap of (deadline, key), lazily cleaned
        for index, (time, items) in enumerate(merged):
            # Slices that end and start at one instant (a zero-length one
            # included) are netted, so the order within the instant is moot.
            delta = defaultdict(int)
            touched = []
            for what, job in items:
                touched.append(job)
                if what == "ready":
                    ready.add(job.key)
                elif what == "done":
                    done.add(job.key)
                else:
                    delta[job.key] += 1 if what == "start" else -1
            for key, change in delta.items():
                count = running.get(key, 0) + change
                if count > 0:
                    running[key] = count
                else:
                    running.pop(key, None)
            for job in touched:
                if job.key in ready and job.key not in done and job.key not in running:
                    heapq.heappush(waiting, (job.deadline, job.key))
            end = merged[index + 1][0] if index + 1 < len(merged) else self.horizon
            if end - time <= EPS:
                continue
            while waiting and (waiting[0][1] in running or waiting[0][1] in done):
                heapq.heappop(waiting)
            if not waiting:
                continue
            deadline, key = waiting[0]
            if len(running) < self.cores:
                self.fail("in (%g, %g) %s waits while %d of %d cores are idle"
                          % (time, end, self.jobs[key].name(), self.cores - len(running), self.cores))
                continue
            latest = max(running, key=lambda k: self.jobs[k].deadline)
            if self.jobs[latest].deadline > deadline + EPS:
                self.fail("in (%g, %g) %s (deadline %g) runs while %s (deadline %g) waits"
                          % (time, end, self.jobs[latest].name(), self.jobs[latest].deadline,
                             self.jobs[key].name(), deadline))

    def misses(self):
        count = 0
        for job in self.jobs.values():
            if job.release is None:
                continue
            # The times are exact (17 digits), so the strict comparisons of
            # the model apply as they are.
            if job.completion is not None:
                count += job.completion > job.deadline
            else:
                count += not (job.deadline > self.horizon)
        return count

    def check(self, policy):
        """Checks the run, whose SM policy has the name `policy`; returns its misses."""
        self.rule = POLICY_RULES.get(policy)
        self.read()
        for job in self.jobs.values():
            self.check_job(job)
        self.check_cores()
        self.check_tracks_in_ns()
        self.check_sm_pool()
        self.check_edf()
        self.check_sequences()
        return self.misses()


def row_misses(path, info, smlp):
    """dlmiss of the row of RESULTS.csv with the trace's M, H, Theta and this SMLP."""
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if (int(row["M"]) == info["M"] and int(row["H"]) == info["H"]
                    and abs(float(row["Theta"]) - info["theta"]) < 1e-6 and int(row["SMLP"]) == smlp):
                return int(row["dlmiss"])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trace")
    parser.add_argument("--results", help="results file of the same sweep, to compare misses with")
    arguments = parser.parse_args()
    trace = load(arguments.trace)
    info = trace["otherData"]
    outcomes = {run["pid"]: run for run in info["runs"]}
    policies = policy_names(trace)
    failed = False
    for pid, events in sorted(runs_of(trace).items()):
        outcome = outcomes[pid]
        checker = Checker(info, pid, events)
        misses = checker.check(policies.get(pid))
        if arguments.results:
            expected, source = row_misses(arguments.results, info, outcome["smlp"]), "the row"
        else:
            expected, source = outcome["dlmiss"], "the trace's outcome"
        if expected is None:
            checker.fail("no row in %s for SMLP %d" % (arguments.results, outcome["smlp"]))
        elif misses != expected:
            checker.fail("%d misses counted from the schedule, %d in %s" % (misses, expected, source))
        status = "ok" if not checker.violations else "%d violations" % len(checker.violations)
        print("SMLP %d: %d jobs, %d misses (%s says %s): %s"
              % (outcome["smlp"], len(checker.jobs), misses, source, expected, status))
        for message in checker.violations[:50]:
            print("  " + message)
        if len(checker.violations) > 50:
            print("  ... and %d more" % (len(checker.violations) - 50))
        failed = failed or bool(checker.violations)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The trace of -s -trace, read back as JSON, and scripts/check_trace.py."""

import json
import unittest

from script_test_support import EXAMPLE, ScriptTest

# Two cores, H 1, Theta 20, horizon 20. With seed 3 and p 0.5 only T1 draws a
# lock request, of s = 1.1636... ms on its one SM. At 0 T1's section starts;
# T2 (deadline 5) and T3 (deadline 12) take the two cores. At s T1 becomes
# ready and preempts T3, the running job of the later deadline, and completes
# at 4; T3 resumes and completes at 4 + (5 - s) = 9 - s. T2 runs 0..6 and
# misses its deadline 5. Every policy grants the one SM alike.
HAND_TASKS = "cost,period,deadline\n4,20,6\n6,20,5\n5,20,12\n"
HAND_OPTIONS = (2, 1, 20, 0.5, 3)  # M, H, Theta, p, seed
ENGINES = ("exact", "streaming")


def events(trace, pid, phase, category=None):
    return [e for e in trace["traceEvents"]
            if e.get("pid") == pid and e["ph"] == phase and (category is None or e.get("cat") == category)]


class TraceTest(ScriptTest):
    def check_every_run(self, trace_name, *options):
        """check_trace.py on the trace passes each of its runs, one per SM policy."""
        result = self.run_script("check_trace.py", trace_name, *options)
        with open(self.path(trace_name)) as f:
            runs = json.load(f)["otherData"]["runs"]
        self.assertGreaterEqual(len(runs), 2)
        self.assertEqual(result.stdout.count(": ok\n"), len(runs), result.stdout)

    def hand_trace(self, engine="exact"):
        tasks = self.write("hand.csv", HAND_TASKS)
        self.sweep(tasks, "hand-rows.csv", *HAND_OPTIONS, "-engine", engine, "-trace", "hand.json")
        with open(self.path("hand.json")) as f:
            return json.load(f)

    def test_hand_checked_schedule(self):
        for engine in ENGINES:
            with self.subTest(engine=engine):
                self.check_hand_schedule(self.hand_trace(engine))

    def check_hand_schedule(self, trace):
        info = trace["otherData"]
        self.assertIn("microseconds", info["time_unit"])
        self.assertEqual((info["M"], info["H"], info["theta"], info["horizon"]), (2, 1, 20, 20))
        self.assertEqual([("durations" in t) for t in info["tasks"]], [True, False, False])
        s = info["tasks"][0]["durations"][1]
        self.assertTrue(0 < s < 4)
        names = {e["pid"]: e["args"]["name"] for e in trace["traceEvents"] if e.get("name") == "process_name"}
        outcomes = info["runs"]
        self.assertEqual((names[1], names[2]), ("SMLP 1: SMs chosen per request", "SMLP 0: whole pool"))
        self.assertEqual(sorted(names), [outcome["pid"] for outcome in outcomes])
        for pid in names:
            with self.subTest(pid=pid):
                runs = {}
                for e in events(trace, pid, "X", "job"):
                    runs.setdefault(e["args"]["task"], []).append((e["args"]["start"], e["args"]["end"], e["tid"]))
                intervals = {task: [(a, b) for a, b, _ in sorted(r)] for task, r in runs.items()}
                self.assertEqual(intervals[1], [(s, 4)])
                self.assertEqual(intervals[2], [(0, 6)])
                self.assertEqual(len(intervals[3]), 2)
                self.assertEqual(intervals[3][0], (0, s))
                self.assertEqual(intervals[3][1][0], 4)
                self.assertAlmostEqual(intervals[3][1][1], 9 - s, places=12)
                # T1 preempts T3 on its core; T2 keeps the other one.
                self.assertEqual({tid for _, _, tid in runs[1] + runs[3]}, {runs[1][0][2]})
                self.assertNotEqual(runs[2][0][2], runs[1][0][2])
                # ts and dur are the ms times in microseconds, from start
                # and end rounded to whole ns.
                for e in events(trace, pid, "X"):
                    start_ns, end_ns = round(e["args"]["start"] * 1e6), round(e["args"]["end"] * 1e6)
                    self.assertEqual(e["ts"], start_ns / 1000)
                    self.assertEqual(e["dur"], (end_ns - start_ns) / 1000)

                sections = [e["args"] for e in events(trace, pid, "X", "section")]
                self.assertEqual([(a["task"], a["start"], a["end"], a["sms"]) for a in sections], [(1, 0, s, 1)])
                grants = [e["args"] for e in events(trace, pid, "i", "grant")]
                self.assertEqual([(a["task"], e_ts, a["sms"], a["finish"]) for a, e_ts in
                                  zip(grants, [e["ts"] for e in events(trace, pid, "i", "grant")])], [(1, 0, 1, s)])
                free = [(round(e["ts"] / 1000, 9), e["args"]["free"]) for e in events(trace, pid, "C")]
                self.assertEqual(free, [(0, 1), (0, 0), (round(s, 6), 1)])  # whole ns

                done = {e["args"]["task"]: (e["args"]["completion"], e["args"]["miss"])
                        for e in events(trace, pid, "i", "done")}
                self.assertEqual(done[1], (4, False))
                self.assertEqual(done[2], (6, True))
                self.assertFalse(done[3][1])
                self.assertEqual(sorted(e["args"]["task"] for e in events(trace, pid, "i", "release")), [1, 2, 3])
                # Every boundary of the window is marked, whether or not the
                # engine played it (the streaming engine skips those at
                # which no request waits).
                self.assertEqual([e["ts"] for e in events(trace, pid, "i", "boundary")], [0])
                self.assertEqual([e["ts"] for e in events(trace, pid, "i", "window")], [20000])
                self.assertEqual(events(trace, pid, "i", "unfinished"), [])
        # Every policy's run, named after its SMLP value, has the same outcome.
        for outcome in outcomes:
            self.assertTrue(names[outcome["pid"]].startswith("SMLP %d: " % outcome["smlp"]))
            self.assertEqual((outcome["dlmiss"], outcome["jobs"], outcome["unfinished"]), (1, 3, 0))
        self.assertEqual([outcome["smlp"] for outcome in outcomes[:2]], [1, 0])

    def test_ts_and_dur_are_the_ends_rounded_once_to_whole_nanoseconds(self):
        # One core, no lock request (p is far below any decision draw). T1
        # runs [0, 0.6 ns], T2 [0.6 ns, 1.4 ns], T3 from 1.4 ns. Rounding ts
        # and dur of T2 apart gives 1 + 1 ns, past T3's start at 1 ns; from
        # its rounded ends T2 is [1, 1] ns.
        tasks = self.write("ns.csv", "cost,period,deadline\n0.0000006,10,1\n0.0000008,10,2\n1,10,3\n")
        for engine in ENGINES:
            with self.subTest(engine=engine):
                self.sweep(tasks, "ns-rows.csv", 1, 1, 10, 1e-300, 1, "-engine", engine, "-trace", "ns.json")
                with open(self.path("ns.json")) as f:
                    text = f.read()
                self.assertIn('"name":"T2","pid":1,"tid":0,"ts":0.001,"dur":0,', text)
                self.assertIn('"name":"T3","pid":1,"tid":0,"ts":0.001,"dur":1000,', text)
                self.assertIn('"name":"T1","pid":1,"tid":0,"ts":0,"dur":0.001,', text)
                self.check_every_run("ns.json", "--results", "ns-rows.csv")

    def test_trace_parses_and_every_slice_lies_in_the_window(self):
        self.sweep(EXAMPLE, "rows.csv", 4, 4, 30, 0.5, 3, "-horizon", "500", "-trace", "example.json")
        with open(self.path("example.json")) as f:
            trace = json.load(f)
        horizon = trace["otherData"]["horizon"]
        self.assertEqual(horizon, 500)
        slices = [e for e in trace["traceEvents"] if e["ph"] == "X"]
        self.assertGreater(len(slices), 100)
        for e in slices:
            self.assertGreaterEqual(e["ts"], 0)
            self.assertGreaterEqual(e["dur"], 0)
            self.assertLessEqual(e["ts"] + e["dur"], 1000 * horizon * (1 + 1e-12))
        for e in trace["traceEvents"]:
            if e["ph"] in ("i", "C"):
                self.assertTrue(0 <= e["ts"] <= 1000 * horizon, e)
        # Tracks: one per core, the SM pool's lanes, the releases.
        tracks = {e["args"]["name"] for e in trace["traceEvents"] if e.get("name") == "thread_name"}
        self.assertTrue({"core 0", "core 1", "core 2", "core 3", "SM pool, lane 0", "releases"} <= tracks)

    def test_check_trace_accepts_seeded_random_configurations_of_every_policy(self):
        # (M, H, Theta, normalised utilisation): light and overloaded, with
        # and without slicing that holds requests back; the engines take
        # turns.
        configurations = [(1, 1, 10, 0.7), (2, 3, 25, 0.9), (2, 8, 30, 0.6), (4, 2, 25, 0.95), (4, 6, 40, 0.8),
                          (3, 4, 15, 0.98)]
        misses = unfinished = 0
        for seed, (cores, sms, theta, utilisation) in enumerate(configurations, start=1):
            engine = ENGINES[seed % 2]
            with self.subTest(seed=seed, engine=engine):
                self.run_program("-t", "-o", "tasks.csv", "-m", str(cores), "-tmin", "5", "-tmax", "60", "-n",
                                 str(2 * cores + 2), "-u", str(utilisation), "-seed", str(seed))
                self.sweep("tasks.csv", "rows.csv", cores, sms, theta, 0.7, seed, "-horizon", "400", "-jobs", "1",
                           "-engine", engine, "-trace", "run.json")
                self.check_every_run("run.json", "--results", "rows.csv")
                with open(self.path("rows.csv")) as f:
                    rows = f.read().splitlines()[1:]
                misses += sum(int(r.split(",")[10]) for r in rows)
                unfinished += sum(int(r.split(",")[12]) for r in rows)
        # The configurations reach the rules for misses and unfinished jobs.
        self.assertGreater(misses, 0)
        self.assertGreater(unfinished, 0)

    def test_check_trace_accepts_the_sequential_job_order_and_finds_overlapping_jobs(self):
        # Overloaded sets with lock requests: jobs wait for their task's
        # previous one, on both engines and every policy.
        configurations = [(2, 3, 25, 1.2), (3, 2, 40, 1.4), (1, 1, 30, 1.1), (4, 6, 40, 1.3)]
        eligible = 0
        for seed, (cores, sms, theta, utilisation) in enumerate(configurations, start=1):
            for engine in ENGINES:
                with self.subTest(seed=seed, engine=engine):
                    self.run_program("-t", "-o", "tasks.csv", "-m", str(cores), "-tmin", "5", "-tmax", "60",
                                     "-n", str(2 * cores + 2), "-u", str(utilisation), "-seed", str(seed))
                    self.sweep("tasks.csv", "rows.csv", cores, sms, theta, 0.7, seed, "-horizon", "400",
                               "-engine", engine, "-jobOrder", "sequential", "-trace", "run.json")
                    self.check_every_run("run.json", "--results", "rows.csv")
                    with open(self.path("run.json")) as f:
                        trace = json.load(f)
                    self.assertEqual(trace["otherData"]["job_order"], "sequential")
                    eligible += sum(1 for e in trace["traceEvents"] if e.get("cat") == "eligible")
        self.assertGreater(eligible, 10)  # jobs did wait for their predecessors
        # The same overload under the independent order runs jobs of one
        # task at once, which the checker refuses once the trace claims the
        # sequential order.
        self.run_program("-t", "-o", "tasks.csv", "-m", "2", "-tmin", "5", "-tmax", "60", "-n", "4", "-u",
                         "1.3", "-seed", "1")
        self.sweep("tasks.csv", "rows.csv", 2, 3, 25, 0.7, 1, "-horizon", "400", "-trace", "run.json")
        with open(self.path("run.json")) as f:
            trace = json.load(f)
        self.assertNotIn("job_order", trace["otherData"])
        trace["otherData"]["job_order"] = "sequential"
        self.write("claimed.json", json.dumps(trace))
        result = self.run_script("check_trace.py", "claimed.json", status=1)
        self.assertIn("before T", result.stdout)

    def test_any_row_of_a_sweep_can_be_traced_without_changing_the_rows(self):
        # Six H of one sweep; each H draws its requests after those of the H
        # before it, so the traced runs must be those of the sweep itself.
        self.run_program("-t", "-o", "heavy.csv", "-m", "2", "-tmin", "5", "-tmax", "60", "-n", "6", "-u", "0.9",
                         "-seed", "5")
        sweep = ("-s", "-i", "heavy.csv", "-m", "2", "-Hmin", "1", "-Hmax", "6", "-Hstep", "1", "-Tmin", "5",
                 "-Tmax", "30", "-Tstep", "5", "-p", "0.7", "-seed", "2", "-horizon", "400")
        traced_misses = 0
        for engine in ENGINES:
            self.run_program(*sweep, "-engine", engine, "-o", "plain.csv")
            with open(self.path("plain.csv")) as f:
                plain = f.read()
            by_h = {}
            for row in plain.splitlines()[1:]:
                fields = row.split(",")
                by_h.setdefault(int(fields[6]), []).append(fields[7])
            self.assertEqual(sorted(by_h), [1, 2, 3, 4, 5, 6])
            # The first and the last Theta run at every H ("5" is typed for 5.000000).
            chosen = [(h, "%g" % float(t)) for h, thetas in by_h.items() for t in {thetas[0], thetas[-1]}]
            for h, theta in chosen:
                with self.subTest(engine=engine, H=h, theta=theta):
                    self.run_program(*sweep, "-engine", engine, "-o", "traced.csv", "-traceH", str(h),
                                     "-traceTheta", theta, "-trace", "row.json")
                    with open(self.path("traced.csv")) as f:
                        self.assertEqual(f.read(), plain)
                    self.check_every_run("row.json", "--results", "traced.csv")
                    with open(self.path("row.json")) as f:
                        info = json.load(f)["otherData"]
                    self.assertEqual((info["H"], info["theta"]), (h, float(theta)))
                    traced_misses += sum(run["dlmiss"] for run in info["runs"])
        self.assertGreater(traced_misses, 0)

    def test_check_trace_finds_broken_schedules(self):
        original = self.hand_trace()

        def job_slice(trace, task):
            return next(e for e in events(trace, 1, "X", "job") if e["args"]["task"] == task)

        def shift(event, by):
            event["ts"] += 1000 * by
            event["args"]["start"] += by
            event["args"]["end"] += by

        def run_early(trace):  # T1 runs before its section has ended
            shift(job_slice(trace, 1), -0.5)

        def share_a_core(trace):  # T2 moves onto T1's core
            job_slice(trace, 2)["tid"] = job_slice(trace, 1)["tid"]

        def idle_while_waiting(trace):  # T2 starts late although a core is free
            shift(job_slice(trace, 2), 1)

        def too_many_sms(trace):
            for e in events(trace, 1, "X", "section") + events(trace, 1, "i", "grant"):
                e["args"]["sms"] = 2

        def whole_pool_grants_fewer(trace):  # at H = 2 the whole pool's one SM is too few
            trace["otherData"]["H"] = 2

        def crosses_a_boundary(trace):
            trace["otherData"]["theta"] = 1

        def miss_not_counted(trace):
            trace["otherData"]["runs"][0]["dlmiss"] = 0

        def dur_rounded_apart(trace):  # a dur that is no whole number of ns
            job_slice(trace, 2)["dur"] += 0.0004

        def overlap_in_ns(trace):  # T3's second slice starts 2 ns before T1's ends, on T1's core
            late = sorted((e for e in events(trace, 1, "X", "job") if e["args"]["task"] == 3),
                          key=lambda e: e["ts"])[1]
            early = job_slice(trace, 1)
            late["ts"] = early["ts"] + early["dur"] - 0.002
            late["args"]["start"] = late["ts"] / 1000

        cases = [(run_early, "before it is ready"), (share_a_core, "at once"),
                 (idle_while_waiting, "cores are idle"), (too_many_sms, "more than H"),
                 (whole_pool_grants_fewer, "T1 job 0 is granted 1 SMs under the whole-pool policy (H = 2)"),
                 (crosses_a_boundary, "crosses the slice boundary"), (miss_not_counted, "1 misses counted"),
                 (dur_rounded_apart, "no whole number of ns"), (overlap_in_ns, "ns, before T1 ends at")]
        for change, message in cases:
            with self.subTest(change.__name__):
                trace = json.loads(json.dumps(original))
                change(trace)
                with open(self.path("broken.json"), "w") as f:
                    json.dump(trace, f)
                result = self.run_script("check_trace.py", "broken.json", status=1)
                self.assertIn(message, result.stdout)
        with open(self.path("sound.json"), "w") as f:
            json.dump(original, f)
        self.run_script("check_trace.py", "sound.json")
        self.run_script("check_trace.py", "absent.json", status=2)


if __name__ == "__main__":
    unittest.main()

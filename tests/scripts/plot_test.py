#!/usr/bin/python3
"""scripts/plot_results.py and scripts/gantt.py, run headless on small files."""

import math
import os
import sys
import unittest

from script_test_support import EXAMPLE, SCRIPTS, ScriptTest

SWEEP = ("-s", "-i", EXAMPLE, "-m", "4", "-Hmin", "1", "-Hmax", "3", "-Hstep", "1", "-Tmin", "4", "-Tmax",
         "20", "-Tstep", "4", "-p", "0.5", "-seed", "1", "-horizon", "1000")
BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax", "2", "-Mstep",
         "1", "-tminset", "10", "-tmaxset", "100", "-n", "6", "-taskSets", "5", "-Hmin", "1", "-Hmax", "2",
         "-Hstep", "1", "-Tmin", "5", "-Tmax", "10", "-Tstep", "5", "-p", "0.5", "-horizon", "500", "-seed", "4")

# The batch of the README's study, whose figures are in docs/study.
STUDY_BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.9", "-utilStep", "0.1", "-Mmin", "2", "-Mmax", "4",
               "-Mstep", "2", "-tminset", "10", "100", "-tmaxset", "100", "1000", "-n", "12", "-taskSets", "20",
               "-Hmin", "2", "-Hmax", "8", "-Hstep", "2", "-Tmin", "5", "-Tmax", "50", "-Tstep", "5", "-p", "0.5",
               "-horizon", "10000", "-jobs", "1", "-seed", "7")
# Its blocking.csv and schedulable.csv as the script wrote them before it
# held populations fixed (docs/study held them), which --population each keeps.
STUDY_EACH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "study-%s-each.csv")


# A hand-made -a file, H 2 only. Periods 10-100: set 0 has rows at Theta 5
# and 10; set 1 only at 10 (5 skipped); set 2 at both, with misses at 5 and,
# under SMLP 0, at 10; set 3 only at 10, with misses; its usum (0.38) lies in
# the bin of 0.4. Periods 100-1000: one set, only at 10; its other three
# sets (the file's largest TS is 3, so the batch made four per group) have
# no row at all. Over the rows, SMLP 1 has no miss in 4 of 6; over the task
# sets, at no Theta in 2 of 4.
HEADER = "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss,jobs,unfinished,umax,usum\n"
HAND_ROWS = [  # TS, Tmin, Tmax, Theta, SMLP, wpiblock, dlmiss, usum
    (0, 10, 100, 5, 1, 1.0, 0, 0.5), (0, 10, 100, 5, 0, 2.0, 3, 0.5),
    (0, 10, 100, 10, 1, 0.0, 0, 0.5), (0, 10, 100, 10, 0, 4.0, 0, 0.5),
    (1, 10, 100, 10, 1, 0.5, 0, 0.48), (1, 10, 100, 10, 0, 8.0, 0, 0.48),
    (2, 10, 100, 5, 1, 2.0, 2, 0.5), (2, 10, 100, 5, 0, 2.0, 2, 0.5),
    (2, 10, 100, 10, 1, 1.0, 0, 0.5), (2, 10, 100, 10, 0, 16.0, 1, 0.5),
    (3, 10, 100, 10, 1, 3.0, 1, 0.38), (3, 10, 100, 10, 0, 32.0, 1, 0.38),
    (0, 100, 1000, 10, 1, 0.0, 0, 0.5), (0, 100, 1000, 10, 0, 0.0, 0, 0.5),
]


def hand_file():
    lines = ["%d,4,0.500000,%d,%d,2,2,%d,%d,%f,%d,100,0,0.3,%f\n" % row for row in HAND_ROWS]
    return HEADER + "".join(lines)


class PlotTest(ScriptTest):
    def assert_written(self, output, names):
        """Every figure in `names` exists, is not empty and is named in `output`."""
        for name in names:
            path = self.path(os.path.join("figures", name))
            self.assertGreater(os.path.getsize(path), 100 if name.endswith(".csv") else 1000, name)
            self.assertIn("Wrote figures/%s\n" % name, output)
        self.assertEqual(sorted(os.listdir(self.path("figures"))), sorted(names))

    def test_sweep_file_gives_heatmaps(self):
        self.run_program(*SWEEP, "-o", "sweep.csv")
        result = self.run_script("plot_results.py", "sweep.csv", "-o", "figures")
        self.assert_written(result.stdout, ["dlmiss-heatmap.png", "wpiblock-heatmap.png", "paired-heatmap.png",
                                            "paired-heatmap.csv"])
        # One task set: each (H, Theta) is one pair of runs, counted by its sign.
        cells = self.read_csv("figures/paired-heatmap.csv")
        misses = [r for r in cells if r["value"] == "dlmiss"]
        counts = [sum(float(r[c]) == 1 for r in misses) for c in ("better", "equal", "worse")]
        self.assertEqual(sum(counts), len(misses))
        self.assertTrue(all(r["n"] == "1" and r["low"] == "" for r in misses))
        self.assertIn("dlmiss: SMLP 1 - SMLP 0 better (less) at %d of %d configurations, equal at %d, worse at %d\n"
                      % (counts[0], len(misses), counts[1], counts[2]), result.stdout)
        paired = self.run_script("plot_results.py", "sweep.csv", "-o", "paired", "--paired")
        self.assertEqual(sorted(os.listdir(self.path("paired"))), ["paired-heatmap.csv", "paired-heatmap.png"])
        self.assertIn("Wrote paired/paired-heatmap.png\n", paired.stdout)

    def test_sweep_file_with_job_columns_adds_the_miss_ratio(self):
        self.run_program(*SWEEP, "-jobs", "1", "-o", "sweep.csv")
        result = self.run_script("plot_results.py", "sweep.csv", "-o", "figures", "--format", "svg")
        self.assert_written(result.stdout, ["dlmiss-heatmap.svg", "wpiblock-heatmap.svg", "missratio-heatmap.svg",
                                            "paired-heatmap.svg", "paired-heatmap.csv"])

    def test_wilson_interval_holds_its_point_at_none_and_all(self):
        sys.path.insert(0, SCRIPTS)
        import batch_statistics
        # successes, n, low, high; at 0 and n the closed forms z²/(n + z²) and n/(n + z²), z = 1.959964
        cases = [
            (0, 1, 0.0, 0.793451), (1, 1, 0.206549, 1.0), (13, 13, 0.771905, 1.0), (0, 13, 0.0, 0.228095),
            (3, 7, 0.158220, 0.749542)]
        for successes, n, low, high in cases:
            with self.subTest(successes=successes, n=n):
                got_low, got_high = batch_statistics.wilson(successes, n)
                self.assertAlmostEqual(got_low, low, places=6)
                self.assertAlmostEqual(got_high, high, places=6)
                self.assertLessEqual(got_low, successes / n)
                self.assertGreaterEqual(got_high, successes / n)
        self.assertTrue(all(math.isnan(v) for v in batch_statistics.wilson(0, 0)))

    def test_batch_file_gives_curves(self):
        self.run_program(*BATCH, "-o", "batch.csv")
        result = self.run_script("plot_results.py", "batch.csv", "-o", "figures")
        self.assert_written(result.stdout, ["schedulable.png", "schedulable.csv", "blocking.png", "blocking.csv",
                                            "blocking-by-pair.csv", "paired.png", "paired.csv",
                                            "paired-heatmap.png", "paired-heatmap.csv", "left-out.csv"])
        paired = self.run_script("plot_results.py", "batch.csv", "-o", "figures", "--paired", "--population",
                                 "each")
        self.assertNotIn("schedulable", paired.stdout)
        self.assertIn("Wrote figures/paired-heatmap.png\n", paired.stdout)

    def test_batch_file_with_job_columns_for_one_configuration(self):
        self.run_program(*BATCH, "-jobs", "1", "-o", "batch.csv")
        result = self.run_script("plot_results.py", "batch.csv", "-o", "figures", "--H", "2", "--theta", "10",
                                 "--format", "pdf")
        self.assert_written(result.stdout, ["schedulable.pdf", "schedulable.csv", "missratio.pdf", "blocking.pdf",
                                            "blocking.csv", "blocking-by-pair.csv", "paired.pdf", "paired.csv",
                                            "paired-heatmap.pdf", "paired-heatmap.csv", "left-out.csv"])
        self.run_script("plot_results.py", "batch.csv", "-o", "none", "--H", "9", status=1)

    def schedulable(self, *options):
        """The summary table of the hand-made file, by (SMLP, Tmin, utilisation)."""
        import csv

        self.write("hand.csv", hand_file())
        result = self.run_script("plot_results.py", "hand.csv", "-o", "figures", *options)
        with open(self.path("figures/schedulable.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        return result.stdout, {(int(r["SMLP"]), float(r["Tmin"]), float(r["utilisation"])): r for r in rows}

    def assert_point(self, row, n, no_miss, low, high, skipped=0):
        self.assertEqual((int(row["n"]), int(row["no_miss"]), int(row["skipped"])), (n, no_miss, skipped))
        self.assertAlmostEqual(float(row["share"]), no_miss / n, places=6)
        self.assertAlmostEqual(float(row["wilson_low"]), low, places=4)
        self.assertAlmostEqual(float(row["wilson_high"]), high, places=4)

    def test_schedulability_counts_task_sets_at_one_configuration_with_wilson_intervals(self):
        # By default the largest H and Theta of the file: H 2, Theta 10.
        out, table = self.schedulable("--target")
        self.assertIn("3 task sets have no row at H 2, Theta 10 ms", out)
        self.assert_point(table[(1, 10, 0.5)], 4, 3, 0.3006, 0.9544)
        self.assert_point(table[(0, 10, 0.5)], 4, 2, 0.1500, 0.8500)
        # Each period pair apart; the sets without any row count as skipped.
        self.assert_point(table[(1, 100, 0.5)], 1, 1, 0.2065, 1.0, skipped=3)
        # Theta 5: sets 1 and 3, and the sets of 100-1000, have no row there.
        out, table = self.schedulable("--target", "--theta", "5")
        self.assertIn("6 task sets have no row at H 2, Theta 5 ms", out)
        self.assert_point(table[(1, 10, 0.5)], 2, 1, 0.0945, 0.9055, skipped=2)
        self.assert_point(table[(0, 10, 0.5)], 2, 0, 0.0, 0.6576, skipped=2)
        self.assertEqual(int(table[(1, 100, 0.5)]["n"]), 0)
        # No miss at any admissible Theta of H 2: 2 of the 4 sets (the mean
        # over rows would be 4 of 6).
        _, table = self.schedulable("--target", "--theta", "all", "--population", "each")
        self.assert_point(table[(1, 10, 0.5)], 4, 2, 0.1500, 0.8500)
        # Over the common population only sets 0 and 2 have rows at both
        # Theta of their pair, and set 2 misses at 5; the one set of
        # 100-1000 has every Theta its pair has (10).
        _, table = self.schedulable("--target", "--theta", "all")
        self.assert_point(table[(1, 10, 0.5)], 2, 1, 0.0945, 0.9055, skipped=2)
        self.assert_point(table[(1, 100, 0.5)], 1, 1, 0.2065, 1.0, skipped=3)
        # Against the achieved utilisation set 3 moves to the bin of 0.4; the
        # sets without any row have no bin and are reported apart.
        out, table = self.schedulable()
        self.assertIn("3 task sets have no row in the file at all", out)
        self.assertEqual(int(table[(1, 100, 0.5)]["skipped"]), 0)
        self.assert_point(table[(1, 10, 0.5)], 3, 3, 0.4385, 1.0)
        self.assert_point(table[(1, 10, 0.4)], 1, 0, 0.0, 0.7935)
        self.assertAlmostEqual(float(table[(1, 10, 0.5)]["usum_mean"]), (0.5 + 0.48 + 0.5) / 3, places=6)

    def test_analysis_beside_the_results_gives_each_tests_share_on_the_same_sets(self):
        import csv

        # Sets 0 to 2 of 10-100 and set 0 of 100-1000 have analysis rows; set
        # 3 has none, so it leaves every curve (the same population for all).
        analysis = "TS,n,u,Tmin,Tmax,M,usum,umax,gfb,bak,bcl,rta,rtaRatio\n" + "".join(
            "%d,4,0.500000,%d,%d,2,0.5,0.3,%d,0,0,%d,0.5\n" % row
            for row in [(0, 10, 100, 1, 1), (1, 10, 100, 1, 0), (2, 10, 100, 0, 0), (0, 100, 1000, 1, 1)])
        self.write("hand.csv", hand_file())
        self.write("hand.analysis.csv", analysis)
        result = self.run_script("plot_results.py", "hand.csv", "-o", "figures", "--target")
        self.assertIn("Wrote figures/analysis.png\n", result.stdout)
        self.assertGreater(os.path.getsize(self.path("figures/analysis.png")), 1000)
        with open(self.path("figures/analysis.csv"), newline="") as f:
            rows = {(float(r["Tmin"]), r["curve"]): r for r in csv.DictReader(f)}
        # At H 2, Theta 10: SMLP 1 misses in none of sets 0-2, SMLP 0 in set 2.
        for curve, n, successes in [("simulated, SMLP 1", 3, 3), ("simulated, SMLP 0", 3, 2), ("gfb", 3, 2),
                                    ("rta", 3, 1), ("bak", 3, 0)]:
            row = rows[(10.0, curve)]
            self.assertEqual((int(row["n"]), int(row["successes"])), (n, successes), curve)
        self.assertAlmostEqual(float(rows[(10.0, "rta")]["wilson_low"]), 0.0615, places=4)
        self.assertEqual(int(rows[(100.0, "gfb")]["successes"]), 1)
        # Given by name, from elsewhere, the same table.
        os.rename(self.path("hand.analysis.csv"), self.path("other.csv"))
        again = self.run_script("plot_results.py", "hand.csv", "-o", "again", "--target", "--analysis",
                                "other.csv")
        self.assertIn("Wrote again/analysis.csv", again.stdout)
        with open(self.path("again/analysis.csv")) as a, open(self.path("figures/analysis.csv")) as b:
            self.assertEqual(a.read(), b.read())

    def test_groups_without_any_row_count_all_their_sets_as_skipped(self):
        # Two sets per group. M 2 has rows at u 0.3 and 0.5; M 4 only at
        # 0.5, for set 1: at u 0.3 both its sets and at 0.5 set 0 are absent.
        rows = [(0, 0.3, 2), (1, 0.3, 2), (0, 0.5, 2), (1, 0.5, 2), (1, 0.5, 4)]
        lines = ["%d,4,%f,10,100,%d,2,10,%d,1.0,0\n" % (ts, u, m, smlp) for ts, u, m in rows for smlp in (1, 0)]
        self.write("hand.csv", HEADER.replace(",jobs,unfinished,umax,usum", "") + "".join(lines))
        import csv

        out = self.run_script("plot_results.py", "hand.csv", "-o", "figures").stdout
        self.assertIn("3 task sets have no row at H 2, Theta 10 ms", out)
        with open(self.path("figures/schedulable.csv"), newline="") as f:
            table = {(int(r["SMLP"]), int(r["M"]), float(r["utilisation"])): r for r in csv.DictReader(f)}
        for smlp in (1, 0):
            self.assertEqual([(table[(smlp, 4, u)]["n"], table[(smlp, 4, u)]["skipped"]) for u in (0.3, 0.5)],
                             [("0", "2"), ("1", "1")])
            self.assertEqual(table[(smlp, 2, 0.3)]["skipped"], "0")

    def read_csv(self, name):
        import csv

        with open(self.path(name), newline="") as f:
            return list(csv.DictReader(f))

    def test_blocking_summary_gives_median_and_quartiles_over_task_sets(self):
        self.write("hand.csv", hand_file())
        self.run_script("plot_results.py", "hand.csv", "-o", "figures", "--population", "each")
        rows = {(int(r["SMLP"]), int(r["H"]), float(r["Theta"])): r for r in self.read_csv("figures/blocking.csv")}
        # SMLP 0 at Theta 10: 4, 8, 16, 32 and 0 over the five task sets.
        row = rows[(0, 2, 10.0)]
        self.assertEqual(int(row["n"]), 5)
        self.assertEqual([float(row[c]) for c in ("q1", "median", "q3", "max")], [4.0, 8.0, 16.0, 32.0])
        # Over the sets with a row at both Theta of H 2 (0 and 2): 4 and 16.
        self.run_script("plot_results.py", "hand.csv", "-o", "figures")
        rows = {(int(r["SMLP"]), int(r["H"]), float(r["Theta"])): r for r in self.read_csv("figures/blocking.csv")}
        self.assertEqual([(int(rows[(0, 2, t)]["n"]), float(rows[(0, 2, t)]["median"])) for t in (5.0, 10.0)],
                         [(2, 2.0), (2, 10.0)])
        # By period pair the one set of 100-1000 has every Theta of its pair.
        split = {(int(r["SMLP"]), float(r["Tmin"]), float(r["Theta"])): r
                 for r in self.read_csv("figures/blocking-by-pair.csv")}
        self.assertEqual(sorted(split), [(s, p, t) for s in (0, 1) for p, t in ((10, 5), (10, 10), (100, 10))])
        self.assertEqual(int(split[(0, 100.0, 10.0)]["n"]), 1)

    def test_sets_left_out_are_written_with_their_reason(self):
        self.write("hand.csv", hand_file())
        out = self.run_script("plot_results.py", "hand.csv", "-o", "figures", "--target").stdout
        self.assertIn("blocking: 2 task sets left out at H 2 (2 no row at Theta 5)\n", out)
        lines = {(r["figure"], float(r["Tmin"]), int(r["TS"])): r["reason"] for r in self.read_csv(
            "figures/left-out.csv")}
        self.assertEqual(lines[("blocking", 10, 1)], "no row at Theta 5")
        self.assertEqual(lines[("blocking", 10, 3)], "no row at Theta 5")
        self.assertNotIn(("blocking", 10, 0), lines)
        self.assertEqual(lines[("schedulable", 100, 2)], "no row in the file at all")
        self.assertEqual(sorted(k for k in lines if k[0] == "schedulable"),
                         [("schedulable", 100, ts) for ts in (1, 2, 3)])
        # Each set of the paired heatmap has rows at every H of its Theta (one H).
        self.assertFalse([k for k in lines if k[0] == "paired-heatmap"])

    def test_paired_view_of_the_hand_made_file(self):
        self.write("hand.csv", hand_file())
        out = self.run_script("plot_results.py", "hand.csv", "-o", "figures", "--paired", "--target").stdout
        self.assertNotIn("schedulable", out)
        with open(self.path("figures/paired.csv"), "rb") as f:
            first = f.read()
        table = {(r["value"], float(r["Tmin"])): r for r in self.read_csv("figures/paired.csv")}
        # H 2, Theta 10, periods 10-100: worst blocking 0-4, 0.5-8, 1-16, 3-32;
        # misses per job (100 jobs) 0-0, 0-0, 0-0.01, 0.01-0.01.
        cases = [("wpiblock", 4, -13.875, (1, 0, 0)), ("missratio", 4, -0.0025, (0.25, 0.75, 0))]
        for value, n, mean, shares in cases:
            with self.subTest(value=value):
                row = table[(value, 10.0)]
                self.assertEqual(int(row["n"]), n)
                self.assertAlmostEqual(float(row["mean"]), mean, places=6)
                self.assertEqual(tuple(float(row[c]) for c in ("better", "equal", "worse")), shares)
                self.assertLessEqual(float(row["low"]), mean)
                self.assertGreaterEqual(float(row["high"]), mean)
        self.assertEqual(int(table[("wpiblock", 100.0)]["n"]), 1)
        self.assertEqual(table[("wpiblock", 100.0)]["low"], "")  # one set: no interval
        # Theta 5 of the heatmap: sets 0 and 2 (the others have no row there).
        cells = {(r["value"], float(r["Tmin"]), float(r["Theta"])): r for r in self.read_csv(
            "figures/paired-heatmap.csv")}
        self.assertEqual((cells[("wpiblock", 10.0, 5.0)]["n"], float(cells[("wpiblock", 10.0, 5.0)]["mean"])),
                         ("2", -0.5))
        # The seeded bootstrap gives the same file again.
        self.run_script("plot_results.py", "hand.csv", "-o", "figures", "--paired", "--target")
        with open(self.path("figures/paired.csv"), "rb") as f:
            self.assertEqual(f.read(), first)

    def test_study_batch_blocking_over_a_fixed_population(self):
        import pandas

        self.run_program(*STUDY_BATCH, "-o", "batch.csv")
        self.run_script("plot_results.py", "batch.csv", "-o", "each", "--population", "each")
        for name in ("blocking", "schedulable"):
            with open(self.path("each/%s.csv" % name), "rb") as got, open(STUDY_EACH % name, "rb") as recorded:
                self.assertEqual(got.read(), recorded.read(), name)
        self.run_script("plot_results.py", "batch.csv", "-o", "common")
        table = pandas.read_csv(self.path("common/blocking.csv"))
        for (smlp, h), curve in table.groupby(["SMLP", "H"]):
            self.assertEqual(curve["n"].nunique(), 1, (smlp, h))
        # The sets with a row at every Theta of H 2, found apart from the
        # script: 111 of them, where 386 have a row at Theta 50.
        rows = pandas.read_csv(self.path("batch.csv"))
        rows = rows[rows["H"] == 2]
        counts = rows.groupby(["u", "M", "Tmin", "Tmax", "TS"])["Theta"].nunique()
        common = counts[counts == rows["Theta"].nunique()].reset_index()[["u", "M", "Tmin", "Tmax", "TS"]]
        self.assertEqual(len(common), 111)
        medians = rows.merge(common).groupby(["SMLP", "Theta"])["wpiblock"].median()
        at_h2 = table[table["H"] == 2].set_index(["SMLP", "Theta"])
        self.assertEqual(sorted(at_h2.index), sorted(medians.index))
        for key, median in medians.items():
            self.assertAlmostEqual(at_h2.loc[key, "median"], median, places=5, msg=key)
            self.assertEqual(at_h2.loc[key, "n"], 111)

    def test_files_that_are_no_results_are_refused(self):
        self.write("header.csv", "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n")
        self.write("tasks.csv", "cost,period,deadline\n1,10,10\n")
        self.assertIn("holds no rows", self.run_script("plot_results.py", "header.csv", "-o", "f", status=1).stderr)
        self.assertIn("not a results file", self.run_script("plot_results.py", "tasks.csv", "-o", "f", status=2).stderr)
        self.run_script("plot_results.py", "absent.csv", "-o", "f", status=2)

    def test_gantt_chart_of_a_trace_in_every_format(self):
        self.run_program("-s", "-i", EXAMPLE, "-o", "rows.csv", "-m", "4", "-Hmin", "4", "-Hmax", "4", "-Hstep",
                         "1", "-Tmin", "30", "-Tmax", "30", "-Tstep", "1", "-p", "0.5", "-seed", "3", "-horizon",
                         "300", "-trace", "run.json")
        os.mkdir(self.path("figures"))
        names = []
        for extension, window in (("svg", ()), ("pdf", ("--to", "100")), ("png", ("--from", "50", "--to", "250"))):
            name = "gantt.%s" % extension
            result = self.run_script("gantt.py", "run.json", "-o", "figures/" + name, *window)
            names.append(name)
            self.assertEqual(result.stdout, "Wrote figures/%s\n" % name)
        self.assert_written("".join("Wrote figures/%s\n" % n for n in names), names)
        with open(self.path("figures/gantt.svg")) as f:
            svg = f.read()
        self.assertIn("<svg", svg)
        self.run_script("gantt.py", "run.json", "-o", "gantt.txt", status=2)
        self.run_script("gantt.py", "run.json", "-o", "gantt.png", "--from", "9", "--to", "3", status=2)
        self.run_script("gantt.py", "absent.json", "-o", "gantt.png", status=2)


if __name__ == "__main__":
    unittest.main()

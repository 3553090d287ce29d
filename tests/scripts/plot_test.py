#!/usr/bin/python3
"""scripts/plot-results.py and scripts/gantt.py, run headless on small files."""

import os
import unittest

from script_test_support import EXAMPLE, ScriptTest

SWEEP = ("-s", "-i", EXAMPLE, "-m", "4", "-Hmin", "1", "-Hmax", "3", "-Hstep", "1", "-Tmin", "4", "-Tmax",
         "20", "-Tstep", "4", "-p", "0.5", "-seed", "1", "-horizon", "1000")
BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax", "2", "-Mstep",
         "1", "-tminset", "10", "-tmaxset", "100", "-n", "6", "-taskSets", "5", "-Hmin", "1", "-Hmax", "2",
         "-Hstep", "1", "-Tmin", "5", "-Tmax", "10", "-Tstep", "5", "-p", "0.5", "-horizon", "500", "-seed", "4")


class PlotTest(ScriptTest):
    def assert_written(self, output, names):
        """Every figure in `names` exists, is not empty and is named in `output`."""
        for name in names:
            path = self.path(os.path.join("figures", name))
            self.assertGreater(os.path.getsize(path), 1000, name)
            self.assertIn("Wrote figures/%s\n" % name, output)
        self.assertEqual(sorted(os.listdir(self.path("figures"))), sorted(names))

    def test_sweep_file_gives_heatmaps(self):
        self.run_program(*SWEEP, "-o", "sweep.csv")
        result = self.run_script("plot-results.py", "sweep.csv", "-o", "figures")
        self.assert_written(result.stdout, ["dlmiss-heatmap.png", "wpiblock-heatmap.png"])

    def test_sweep_file_with_job_columns_adds_the_miss_ratio(self):
        self.run_program(*SWEEP, "-jobs", "1", "-o", "sweep.csv")
        result = self.run_script("plot-results.py", "sweep.csv", "-o", "figures", "--format", "svg")
        self.assert_written(result.stdout, ["dlmiss-heatmap.svg", "wpiblock-heatmap.svg", "missratio-heatmap.svg"])

    def test_batch_file_gives_curves(self):
        self.run_program(*BATCH, "-o", "batch.csv")
        result = self.run_script("plot-results.py", "batch.csv", "-o", "figures")
        self.assert_written(result.stdout, ["schedulable.png", "blocking.png"])

    def test_batch_file_with_job_columns_for_one_configuration(self):
        self.run_program(*BATCH, "-jobs", "1", "-o", "batch.csv")
        result = self.run_script("plot-results.py", "batch.csv", "-o", "figures", "--H", "2", "--theta", "10",
                                 "--format", "pdf")
        self.assert_written(result.stdout, ["schedulable.pdf", "missratio.pdf", "blocking.pdf"])
        self.run_script("plot-results.py", "batch.csv", "-o", "none", "--H", "9", status=1)

    def test_files_that_are_no_results_are_refused(self):
        self.write("header.csv", "TS,n,u,Tmin,Tmax,M,H,Theta,SMLP,wpiblock,dlmiss\n")
        self.write("tasks.csv", "cost,period,deadline\n1,10,10\n")
        self.assertIn("holds no rows", self.run_script("plot-results.py", "header.csv", "-o", "f", status=1).stderr)
        self.assertIn("not a results file", self.run_script("plot-results.py", "tasks.csv", "-o", "f", status=2).stderr)
        self.run_script("plot-results.py", "absent.csv", "-o", "f", status=2)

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

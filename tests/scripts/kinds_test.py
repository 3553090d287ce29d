#!/usr/bin/python3
"""smsweep --kinds read back as JSON against the files the program writes,
and the plots of a file with a third SM policy (scripts/kinds.py)."""

import contextlib
import csv
import io
import json
import os
import runpy
import stat
import sys
import unittest

from script_test_support import EXAMPLE, SCRIPTS, ScriptTest

sys.path.insert(0, SCRIPTS)
import plotting  # noqa: E402

SWEEP = ("-s", "-i", EXAMPLE, "-m", "4", "-Hmin", "1", "-Hmax", "2", "-Hstep", "1", "-Tmin", "10", "-Tmax",
         "20", "-Tstep", "10", "-p", "0.5", "-seed", "1", "-horizon", "200")
BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax", "2", "-Mstep",
         "1", "-tminset", "10", "-tmaxset", "100", "-n", "6", "-taskSets", "5", "-Hmin", "1", "-Hmax", "2",
         "-Hstep", "1", "-Tmin", "5", "-Tmax", "10", "-Tstep", "5", "-p", "0.5", "-horizon", "500", "-seed", "4")
# A policy the files get beside the program's own: an SMLP value none of
# them has, and its name.
ADDED = 9
ADDED_NAME = "SMLP 9: an added policy"


class CsvTest(ScriptTest):
    def rows(self, name):
        with open(self.path(name), newline="") as f:
            return list(csv.reader(f))


class KindsTest(CsvTest):
    def kinds(self):
        return json.loads(self.run_program("--kinds").stdout)

    def assert_typed(self, rows, columns):
        """Every value of a float64 column has six decimals; of an int64 one, none."""
        for row in rows[1:]:
            for value, column in zip(row, columns):
                if column["type"] == "float64":
                    self.assertRegex(value, r"^-?\d+\.\d{6}$", column["name"])
                else:
                    self.assertEqual(column["type"], "int64")
                    self.assertRegex(value, r"^-?\d+$", column["name"])

    def test_columns_are_those_of_the_files_written(self):
        kinds = self.kinds()
        results, stats = kinds["resultColumns"], kinds["taskStatsColumns"]
        self.assertEqual([g["option"] for g in kinds["resultGroups"]], ["-jobs"])
        self.run_program(*SWEEP, "-o", "plain.csv", "-taskStats", "plain-stats.csv")
        self.run_program(*SWEEP, "-o", "jobs.csv", "-jobs", "1")
        self.run_program(*BATCH, "-o", "batch.csv", "-taskStats", "batch-stats.csv")
        base = [c for c in results if c["group"] is None]
        swept = [c for c in stats if not c["batchOnly"]]
        for name, columns in (("plain.csv", base), ("jobs.csv", results), ("plain-stats.csv", swept),
                              ("batch-stats.csv", stats)):
            with self.subTest(file=name):
                rows = self.rows(name)
                self.assertEqual(rows[0], [c["name"] for c in columns])
                self.assertGreater(len(rows), 1)
                self.assert_typed(rows, columns)
        self.assertEqual([c["name"] for c in results if c["group"] == "jobs"], ["jobs", "unfinished", "umax", "usum"])

    def test_policies_are_those_of_the_rows_and_the_trace(self):
        policies = self.kinds()["policies"]
        self.run_program(*SWEEP, "-o", "rows.csv", "-traceH", "2", "-traceTheta", "20", "-trace", "trace.json")
        rows = self.rows("rows.csv")
        smlp = rows[0].index("SMLP")
        # Each configuration's rows, one per policy in the listed order.
        values = [int(r[smlp]) for r in rows[1:]]
        order = [p["value"] for p in policies]
        self.assertEqual(values, order * (len(values) // len(order)))
        with open(self.path("trace.json")) as f:
            trace = json.load(f)
        names = {e["pid"]: e["args"]["name"] for e in trace["traceEvents"] if e.get("name") == "process_name"}
        self.assertEqual([names[pid] for pid in sorted(names)], [p["name"] for p in policies])
        self.assertEqual(sorted(run["smlp"] for run in trace["otherData"]["runs"]), sorted(order))

    def test_engines_are_those_of_engine_with_one_default(self):
        engines = self.kinds()["engines"]
        self.assertEqual(sum(e["default"] for e in engines), 1)
        for engine in engines:
            self.run_program(*SWEEP, "-o", "rows.csv", "-engine", engine["name"], "-check", "1")
        self.run_program(*SWEEP, "-o", "rows.csv", "-engine", "no-such-engine", "-check", "1", status=2)
        default = next(e["name"] for e in engines if e["default"])
        help_line = next(line for line in self.run_program("-s", "-h").stdout.splitlines() if "-engine" in line)
        self.assertTrue(help_line.endswith("(default: %s)" % default), help_line)

    def test_anything_after_it_is_a_usage_error(self):
        self.assertEqual(self.run_program("--kinds", "x", status=2).stdout, "Usage: --kinds\n")


def with_third_policy(rows):
    """`rows` (a results file's lines as lists) with a row of SMLP ADDED
    after each row of SMLP 0: its misses one more, its blocking twice."""
    header, out = rows[0], [rows[0]]
    at = {name: header.index(name) for name in ("SMLP", "dlmiss", "wpiblock")}
    for row in rows[1:]:
        out.append(row)
        if row[at["SMLP"]] == "0":
            third = list(row)
            third[at["SMLP"]] = str(ADDED)
            third[at["dlmiss"]] = str(int(row[at["dlmiss"]]) + 1)
            third[at["wpiblock"]] = "%f" % (2 * float(row[at["wpiblock"]]))
            out.append(third)
    return out


def stand_in_program(test):
    """In the folder of `test` (a ScriptTest), a program whose --kinds has
    the policy ADDED after the program's own."""
    kinds = json.loads(test.run_program("--kinds").stdout)
    kinds["policies"].append({"name": ADDED_NAME, "value": ADDED})
    path = test.write("stand-in.json", json.dumps(kinds))
    program = test.write("smsweep", "#!/bin/sh\nexec cat %s\n" % path)
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
    return program


class ThirdPolicyTest(CsvTest):
    def stand_in(self):
        return stand_in_program(self)

    def policies(self):
        """(value, name) of the program's policies, in its order."""
        return [(p["value"], p["name"]) for p in json.loads(self.run_program("--kinds").stdout)["policies"]]

    def write_rows(self, name, rows):
        with open(self.path(name), "w", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(rows)
        return self.path(name)

    def render(self, *args):
        """plot_results.py run here; per figure saved, its panels' titles,
        its legend's texts and its caption."""
        drawn = {}
        original = plotting.save

        def record(figure, path, size=None, format=None):
            texts = [t.get_text() for t in figure.texts]
            legends = figure.legends + [a.get_legend() for a in figure.axes if a.get_legend()]
            legends = [t.get_text() for legend in legends for t in legend.get_texts()]
            drawn[os.path.basename(path)] = ([a.get_title() for a in figure.axes if a.get_title()], legends,
                                             " ".join(texts).replace("\n", " "))

        argv, plotting.save = sys.argv, record
        sys.argv = ["plot_results.py", *args]
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                runpy.run_path(os.path.join(SCRIPTS, "plot_results.py"), run_name="__main__")
        finally:
            sys.argv, plotting.save = argv, original
            plotting.use_style("screen")
        return drawn

    def test_every_heatmap_has_a_panel_per_policy(self):
        self.run_program(*SWEEP, "-o", "two.csv")
        three = self.write_rows("three.csv", with_third_policy(self.rows("two.csv")))
        # A build without --kinds answers with the usage text and status 2.
        older = self.write("older", "#!/bin/sh\necho 'Unknown mode: --kinds'; exit 2\n")
        os.chmod(older, os.stat(older).st_mode | stat.S_IXUSR)
        policies = self.policies() + [(ADDED, ADDED_NAME)]
        by_value = sorted((value for value, _ in policies), reverse=True)
        cases = [  # program, the heatmap's panels: each policy's value and title
            (self.stand_in(), policies),
            (self.path("no-program"), [(v, "SMLP %d" % v) for v in by_value]),
            (older, [(v, "SMLP %d" % v) for v in by_value]),
        ]
        for program, panels in cases:
            with self.subTest(program=os.path.basename(program)):
                drawn = self.render(three, "-o", self.path("figures"), "--program", program)
                for name in ("dlmiss-heatmap.png", "wpiblock-heatmap.png"):
                    titles = drawn[name][0]
                    self.assertEqual(titles, [title for _, title in panels] + [
                        "difference, SMLP %d \u2212 SMLP %d" % (panels[0][0], panels[1][0])], name)

    def test_the_reports_table_of_a_sweep_has_every_policys_columns(self):
        import kinds
        import report

        self.run_program(*SWEEP, "-o", "two.csv")
        rows = with_third_policy(self.rows("two.csv"))
        three = self.write_rows("three.csv", rows)
        known = kinds.read(self.stand_in())
        table = report.sweep_configurations(three, "", known)
        values = [value for value, _ in self.policies()] + [ADDED]
        header = ["dlmiss SMLP %d" % v for v in values] + ["wpiblock SMLP %d (ms)" % v for v in values]
        self.assertIn("".join("<th class=\"text\">%s</th>" % h for h in header), table)
        # The first configuration's row: H, Theta, then each policy's dlmiss and wpiblock.
        first = {int(r[8]): r for r in rows[1:] if r[6:8] == rows[1][6:8]}
        cells = [first[v][10] for v in values] + [first[v][9] for v in values]
        self.assertIn("".join("<td>%s</td>" % v for v in cells), table)

    def test_every_batch_figure_shows_the_third_policy(self):
        # The analysis file is found beside the results of the three policies.
        self.run_program(*BATCH, "-jobs", "1", "-o", "two.csv", "-analysis", "gfb", "-analysisFile",
                         "three.analysis.csv")
        three = self.write_rows("three.csv", with_third_policy(self.rows("two.csv")))
        drawn = self.render(three, "-o", self.path("figures"), "--program", self.stand_in())
        values = [value for value, _ in self.policies()] + [ADDED]
        self.assertEqual(drawn["analysis.png"][1], ["simulated, SMLP %d" % v for v in values] + ["gfb"])
        for name in ("schedulable.png", "missratio.png"):
            self.assertIn("SMLP %d, M 2" % ADDED, drawn[name][1], name)
            self.assertIn(ADDED_NAME, drawn[name][2], name)
        # Blocking: a column per policy, in the program's order.
        titles = drawn["blocking.png"][0]
        self.assertEqual([t.split(",")[0] for t in titles], ["SMLP %d" % v for v in values])
        with open(self.path("figures/schedulable.csv"), newline="") as f:
            self.assertEqual({int(r["SMLP"]) for r in csv.DictReader(f)}, set(values))


if __name__ == "__main__":
    unittest.main()

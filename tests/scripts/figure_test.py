#!/usr/bin/python3
"""Every figure of scripts/plot_results.py and scripts/gantt.py drawn at
--size column (and page) and read as a reviewer would: no text under 7 pt
at print size, no two texts overlapping, no text cut by the canvas's edge,
no axis label running past its panel, plot panels at least half the
column wide, at least three tick labels on an axis that has them, series
colours apart in CIELAB; and the colour scales, task colours and waits the
figures rest on."""

import contextlib
import csv
import io
import os
import re
import runpy
import sys
import unittest

from kinds_test import stand_in_program, with_third_policy
from script_test_support import EXAMPLE, SCRIPTS, ScriptTest

sys.path.insert(0, SCRIPTS)
import plotting  # noqa: E402

plt, np = plotting.require("matplotlib.pyplot", "numpy")

SWEEP = ("-s", "-i", EXAMPLE, "-m", "4", "-Hmin", "1", "-Hmax", "3", "-Hstep", "1", "-Tmin", "4", "-Tmax",
         "20", "-Tstep", "4", "-p", "0.5", "-seed", "1", "-horizon", "1000", "-jobs", "1")
BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.9", "-utilStep", "0.2", "-Mmin", "2", "-Mmax", "4", "-Mstep",
         "2", "-tminset", "10", "100", "-tmaxset", "100", "1000", "-n", "6", "-taskSets", "6", "-Hmin", "2",
         "-Hmax", "4", "-Hstep", "2", "-Tmin", "10", "-Tmax", "50", "-Tstep", "20", "-p", "0.5", "-horizon",
         "1000", "-jobs", "1", "-seed", "4")
# A study's batch: two M, drawn task counts and requests common across H,
# four H and Theta; with its analysis file, so that every figure is drawn.
STUDY = ("-a", "-utilMin", "0.3", "-utilMax", "0.9", "-utilStep", "0.2", "-Mmin", "2", "-Mmax", "4", "-Mstep", "2",
         "-n", "12", "-taskSets", "5", "-Hmin", "2", "-Hmax", "8", "-Hstep", "2", "-Tmin", "5", "-Tmax", "50",
         "-Tstep", "15", "-p", "0.5", "-horizon", "1000", "-jobs", "1", "-seed", "7", "-requestDraw", "common",
         "-taskCount", "perSet", "-analysis", "all")
# (its period pairs, the sizes drawn): one pair gives one panel a row, under the longest caption.
STUDY_PAIRS = [(("-tminset", "10", "100", "-tmaxset", "100", "1000"), ("column", "page")),
               (("-tminset", "10", "-tmaxset", "100"), ("column",))]
BATCH_FIGURES = ["schedulable", "missratio", "blocking", "paired", "paired-heatmap"]
# Entries of a legend that name a series (the others name kinds of marks).
SERIES_LABEL = re.compile(r"T\d+|SMLP \d, M \d+|H \d+")


def legend_colours(figure):
    """The colours of the legend entries that name series, each once."""
    legends = [a.get_legend() for a in figure.axes if a.get_legend()] + list(figure.legends)
    for axes in figure.axes:
        legends += [child for child in axes.get_children() if child.__class__.__name__ == "Legend"]
    colours = []
    for legend in set(legends):
        handles = getattr(legend, "legend_handles", None) or legend.legendHandles
        for handle, text in zip(handles, legend.get_texts()):
            if SERIES_LABEL.fullmatch(text.get_text()):
                colour = handle.get_color() if hasattr(handle, "get_color") else handle.get_facecolor()
                colours.append(plotting.hex_colour(colour))
    return sorted(set(colours))


# A panel of a figure a column wide must be at least this share of its width.
NARROWEST = 0.5
FEWEST_TICKS = 3


def plot_axes(figure):
    """The panels that plot (not colour bars, not the key of a legend)."""
    return [a for a in figure.axes if a.axison and a.get_label() != "<colorbar>"]


def layout_faults(figure):
    """Panels narrower than NARROWEST of a column-wide figure; axis labels
    running past their panel's side (into the next panel); axes whose tick
    labels are fewer than FEWEST_TICKS (or than their ticks in view)."""
    found = []
    renderer = figure.canvas.get_renderer()
    for axes in plot_axes(figure):
        box = axes.get_window_extent(renderer)
        title = axes.get_title() or axes.get_ylabel()
        if figure.get_figwidth() == plotting.WIDTHS["column"] and box.width < NARROWEST * figure.bbox.width:
            found.append("narrow panel: %.2f of the width, %r" % (box.width / figure.bbox.width, title))
        for label, low, high, along in ((axes.yaxis.label, box.y0, box.y1, "y"),
                                        (axes.xaxis.label, box.x0, box.x1, "x")):
            if not label.get_visible() or not label.get_text().strip():
                continue
            extent = label.get_window_extent(renderer)
            start, end = (extent.y0, extent.y1) if along == "y" else (extent.x0, extent.x1)
            if start < low - 1 or end > high + 1:
                found.append("past its panel: %r" % label.get_text())
        for axis, (low, high) in ((axes.xaxis, axes.get_xlim()), (axes.yaxis, axes.get_ylim())):
            low, high = min(low, high), max(low, high)
            ticks = [t for t in axis.get_major_ticks() if low <= t.get_loc() <= high]
            shown = [t for t in ticks if t.label1.get_visible() and t.label1.get_text().strip()]
            if shown and len(shown) < min(FEWEST_TICKS, len(ticks)):
                found.append("%d tick labels: %r %s" % (len(shown), title, axis.axis_name))
    return found


def faults(figure, least_distance):
    """What a reviewer would object to in `figure` at its size: texts under
    7 pt, texts cut by the canvas's edge, texts whose boxes overlap, the
    layout_faults, series colours closer than `least_distance` in CIELAB."""
    found = []
    texts = plotting.drawn_texts(figure)
    canvas = figure.bbox
    for text, box in texts:
        if text.get_fontsize() < plotting.SMALLEST_PT - 1e-9:
            found.append("%.1f pt: %r" % (text.get_fontsize(), text.get_text()))
        if box.x0 < canvas.x0 - 0.5 or box.y0 < canvas.y0 - 0.5 or box.x1 > canvas.x1 + 0.5 \
                or box.y1 > canvas.y1 + 0.5:
            found.append("clipped: %r" % text.get_text())
    for i, (a, box_a) in enumerate(texts):
        for b, box_b in texts[i + 1:]:
            if plotting.overlaps(box_a, box_b):
                found.append("overlap: %r and %r" % (a.get_text(), b.get_text()))
    found += layout_faults(figure)
    colours = legend_colours(figure)
    if plotting.closest_pair(colours) < least_distance:
        found.append("series colours within %g of each other: %s" % (least_distance, colours))
    return found


class FigureTest(ScriptTest):
    def render(self, script, *args):
        """Runs `script` in this process; returns (file name, figure width,
        faults) of every figure it saves, checked as it is saved."""
        checked = []
        original = plotting.save

        def save_and_check(figure, path, size=None, format=None):
            original(figure, path, size, format)
            least = plotting.TASK_DISTANCE if script == "gantt.py" else plotting.SERIES_DISTANCE
            checked.append((os.path.basename(path), figure.get_figwidth(), faults(figure, least)))

        argv, plotting.save = sys.argv, save_and_check
        sys.argv = [script, *args]
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                runpy.run_path(os.path.join(SCRIPTS, script), run_name="__main__")
        finally:
            sys.argv, plotting.save = argv, original
            plotting.use_style("screen")
        return checked

    def assert_clean(self, checked, names, size="column"):
        self.assertEqual(sorted(name for name, _, _ in checked), sorted(names))
        for name, width, found in checked:
            with self.subTest(figure=name, size=size):
                self.assertEqual(width, plotting.WIDTHS[size])
                self.assertEqual(found, [])

    def test_every_figure_at_column_size_passes_the_checks(self):
        self.run_program(*SWEEP, "-o", "sweep.csv")
        self.assert_clean(self.render("plot_results.py", self.path("sweep.csv"), "-o", self.path("s"), "--size",
                                      "column"),
                          ["dlmiss-heatmap.png", "wpiblock-heatmap.png", "missratio-heatmap.png",
                           "paired-heatmap.png"])
        self.run_program(*BATCH, "-o", "batch.csv")
        self.assert_clean(self.render("plot_results.py", self.path("batch.csv"), "-o", self.path("b"), "--size",
                                      "column", "--format", "svg"),
                          [name + ".svg" for name in BATCH_FIGURES])
        for index, (pairs, sizes) in enumerate(STUDY_PAIRS):
            name = "study%d" % index
            self.run_program(*STUDY, *pairs, "-o", name + ".csv", "-analysisFile", name + ".analysis.csv")
            for size in sizes:
                self.assert_clean(self.render("plot_results.py", self.path(name + ".csv"), "-o",
                                              self.path(name + size), "--size", size),
                                  [figure + ".png" for figure in BATCH_FIGURES + ["analysis"]], size)
        # Twenty tasks, so that the task colours go beyond Okabe-Ito's.
        self.run_program("-t", "-o", "ts20.csv", "-m", "4", "-tmin", "10", "-tmax", "100", "-n", "20", "-u",
                         "0.6", "-seed", "5")
        self.sweep("ts20.csv", "rows.csv", 4, 2, 40, 0.6, 3, "-horizon", "200", "-trace", "run.json")
        for window in ((), ("--from", "20", "--to", "120")):
            self.assert_clean(self.render("gantt.py", self.path("run.json"), "-o", self.path("gantt.pdf"),
                                          "--size", "column", *window), ["gantt.pdf"])

    def test_figures_of_a_third_policy_pass_the_checks(self):
        """Every figure with a panel, column or line more (kinds_test.py's
        file and stand-in program), at column and page size."""
        program = stand_in_program(self)
        for name, args in (("sweep", SWEEP), ("batch", BATCH)):
            self.run_program(*args, "-o", name + "2.csv")
            with open(self.path(name + "2.csv"), newline="") as f:
                rows = with_third_policy(list(csv.reader(f)))
            with open(self.path(name + "3.csv"), "w", newline="") as f:
                csv.writer(f, lineterminator="\n").writerows(rows)
        for size in ("column", "page"):
            self.assert_clean(self.render("plot_results.py", self.path("sweep3.csv"), "-o", self.path("s" + size),
                                          "--size", size, "--program", program),
                              ["dlmiss-heatmap.png", "wpiblock-heatmap.png", "missratio-heatmap.png",
                               "paired-heatmap.png"], size)
            self.assert_clean(self.render("plot_results.py", self.path("batch3.csv"), "-o", self.path("b" + size),
                                          "--size", size, "--program", program),
                              [figure + ".png" for figure in BATCH_FIGURES], size)

    def test_the_checks_catch_small_overlapping_alike_clipped_and_squeezed(self):
        def figure(draw, rows=1):
            """A column-wide figure of `rows` panels; `draw` is given the last."""
            plotting.use_style("column")
            made, axes = plt.subplots(rows, 1, figsize=(3.5, 2.5), layout="constrained", squeeze=False)
            for axis in axes.ravel():
                axis.set_xlabel("time (ms)")
            draw(axes[-1, 0])
            return made

        def small(axis):
            axis.text(0.5, 0.5, "n 12", fontsize=6)

        def overlapping(axis):
            axis.text(0.2, 0.5, "209")
            axis.text(0.21, 0.5, "1612")

        def alike(axis):
            axis.plot([0, 1], color="#0072B2", label="H 2")
            axis.plot([1, 0], color="#0077BB", label="H 4")
            axis.legend()

        def narrowed(axis):
            axis.plot([0, 1], label="a legend beside the panel, as wide as it")
            axis.legend(loc="upper left", bbox_to_anchor=(1.02, 1))
            axis.figure.set_layout_engine("constrained")

        def apart(axis):
            for index in range(8):
                axis.plot([0, index], label="H %d" % index, **plotting.series_style(index))
            axis.legend(ncol=4, fontsize=7)

        def clipped(axis):
            # A title wider than its figure, centred: cut at both edges.
            axis.set_title("SMLP 1: SMs chosen per request, periods 10-100 ms, " * 2)

        def past_its_panel(axis):
            axis.set_ylabel("misses per released job: task sets where SMLP 1 is better, worse")

        def thinned(axis):
            axis.set_xticks([0, 0.5, 1])
            for label in axis.get_xticklabels()[1:]:
                label.set_visible(False)

        def one_tick(axis):
            axis.set_xticks([0.5])  # a single tick drawn is all there is: no fault

        # (name, drawing, panels, the fault expected or None)
        cases = [("6 pt", small, 1, "6.0 pt"), ("overlap", overlapping, 1, "overlap: '209' and '1612'"),
                 ("alike", alike, 1, "series colours within 25"), ("clipped", clipped, 1, "clipped: 'SMLP 1"),
                 ("past its panel", past_its_panel, 2, "past its panel: 'misses per"),
                 ("narrow", narrowed, 1, "narrow panel"), ("thinned ticks", thinned, 1, "1 tick labels"),
                 ("one tick", one_tick, 1, None), ("clean", apart, 1, None), ("clean, two panels", apart, 2, None)]
        for name, draw, rows, fault in cases:
            with self.subTest(case=name):
                found = faults(figure(draw, rows), plotting.SERIES_DISTANCE)
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(f.startswith(fault) for f in found), found)
        plt.close("all")
        plotting.use_style("screen")

    def test_class_scales_keep_zero_one_and_two_apart_and_centre_differences_on_zero(self):
        # Counts: 0, 1 and 2 each have a class and a colour; 3 and 4 share one.
        scale = plotting.class_scale(np.array([0, 1, 2, 3, 4, 7, 40]), True, False, np)
        self.assertEqual(list(scale["classes"]), [0, 1, 2, 3, 3, 4, 6])
        self.assertEqual(scale["labels"], ["0", "1", "2", "3\u20134", "5\u20139", "10\u201319", "20\u201349"])
        colours = [scale["cmap"](scale["norm"](k)) for k in scale["ticks"]]
        self.assertGreater(plotting.closest_pair(colours[:3]), plotting.SERIES_DISTANCE)
        self.assertEqual(plotting.hex_colour(colours[0]), "#ffffff")
        # Differences of counts: 0 white, blue below and red above, stronger
        # with the magnitude; only the classes present shown.
        scale = plotting.class_scale(np.array([-2, -1, 0, 1, 2, np.nan]), True, True, np)
        self.assertEqual(scale["labels"], ["-2", "-1", "0", "1", "2"])
        colours = [scale["cmap"](scale["norm"](k)) for k in (-2, -1, 0, 1, 2)]
        white = [plotting.distance(c, "white") for c in colours]
        self.assertEqual(white[2], 0)
        self.assertTrue(white[0] > white[1] > 0 and white[4] > white[3] > 0, white)
        self.assertTrue(colours[0][2] > colours[0][0] and colours[4][0] > colours[4][2])  # blue, red
        self.assertTrue(np.isnan(scale["classes"][-1]))
        # Differences from 1e-7 to 1e-2 (a symmetric-log scale printed 0 over
        # +-1e-7): 0 alone in its class, +-1e-7 beside it, nothing merged.
        values = np.array([-1e-2, -1e-4, -1e-7, 0.0, 1e-7, 1e-5, 1e-2])
        scale = plotting.class_scale(values, False, True, np)
        classes = list(scale["classes"])
        self.assertEqual(classes[3], 0)
        self.assertEqual((classes[2], classes[4]), (-1, 1))
        self.assertEqual(len(set(classes)), len(values))
        self.assertEqual(scale["labels"][len(scale["labels"]) // 2], "0")

    def test_task_colours_stay_apart_for_many_tasks(self):
        for count in (1, 6, 7, 20, 40):
            with self.subTest(count=count):
                colours = plotting.task_colours(count)
                self.assertEqual(len(colours), count)
                self.assertGreaterEqual(plotting.closest_pair(colours), plotting.TASK_DISTANCE)
                # Light enough for a black name on every slice.
                self.assertTrue(all(plotting.text_colour(c) == "black" for c in colours[6:]))
        self.assertEqual(plotting.task_colours(20), plotting.task_colours(20))
        self.assertEqual(plotting.task_colours(3), ["#D55E00", "#009E73", "#CC79A7"])

    def test_waits_run_from_issue_to_grant(self):
        gantt = runpy.run_path(os.path.join(SCRIPTS, "gantt.py"))
        # M 1 (lanes from track 1), horizon 10. T1's request waits 0 to 5 and
        # is granted on lane 0; T2's waits from 1 to the horizon; T3's job is
        # released at 2, eligible at 4 (its task's previous job ran late) and
        # granted at 6 on lane 1; T4's is granted at its release.
        def release(task, job, at, lock=True):
            return {"ph": "i", "cat": "release", "pid": 1, "tid": 1000000, "ts": at * 1000,
                    "args": {"task": task, "job": job, "release": at, "deadline": at + 20, "lock_request": lock}}

        def section(task, job, lane, start, end):
            return {"ph": "X", "cat": "section", "pid": 1, "tid": 1 + lane, "ts": start * 1000,
                    "args": {"task": task, "job": job, "start": start, "end": end, "sms": 1}}

        events = [release(1, 0, 0), release(2, 0, 1), release(3, 1, 2), release(4, 0, 3), release(5, 0, 0, False),
                  {"ph": "i", "cat": "eligible", "pid": 1, "tid": 1000000, "ts": 4000, "args": {"task": 3, "job": 1}},
                  section(1, 0, 0, 5, 7), section(3, 1, 1, 6, 8), section(4, 0, 0, 3, 4)]
        runs, _ = gantt["read_runs"]({"traceEvents": events})
        waits = gantt["waits"](runs[1], 10.0)
        self.assertEqual(waits, [(1, 0, 5, 1), (None, 1, 10.0, 2), (2, 4.0, 6, 3)])
        # Waits that overlap take rows of their own; one that starts as another ends shares its row.
        self.assertEqual(gantt["pack"]([(0, 5), (1, 10), (5, 6), (6, 9)]), [0, 1, 0, 0])

    def test_miss_ratio_interval_resamples_task_sets(self):
        plot_results = runpy.run_path(os.path.join(SCRIPTS, "plot_results.py"))
        interval = plot_results["ratio_interval"]
        # misses, jobs of each task set -> pooled ratio, and what the interval must be
        cases = [("no miss", [0, 0, 0], [100, 50, 10], 0.0, (0.0, 0.0)),
                 ("one ratio", [1, 2, 4], [100, 200, 400], 0.01, (0.01, 0.01)),
                 # One set of three holds every miss: a resample may leave it out, or take it thrice.
                 ("one set", [30, 0, 0], [100, 100, 100], 0.1, (0.0, 0.3))]
        for name, misses, jobs, ratio, (low, high) in cases:
            with self.subTest(case=name):
                got = interval(np.array(misses), np.array(jobs))
                self.assertAlmostEqual(got[0], ratio)
                self.assertAlmostEqual(got[1], low)
                self.assertAlmostEqual(got[2], high)
                self.assertEqual(got, interval(np.array(misses), np.array(jobs)))
        self.assertTrue(all(np.isnan(v) for v in interval(np.array([0]), np.array([0]))))

    def test_same_trace_gives_the_same_bytes_and_pdf_embeds_truetype(self):
        self.sweep(EXAMPLE, "rows.csv", 4, 4, 30, 0.5, 3, "-horizon", "300", "-trace", "run.json")
        outputs = []
        for name in ("a.svg", "b.svg", "c.pdf"):
            self.run_script("gantt.py", "run.json", "-o", name, "--size", "column")
            with open(self.path(name), "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])
        self.assertIn(b"/FontFile2", outputs[2])  # Type 42: TrueType embedded
        self.assertNotIn(b"/FontFile3", outputs[2])
        # --format wins over the name's ending; a name without one needs it.
        self.run_script("gantt.py", "run.json", "-o", "chart", "--format", "png")
        with open(self.path("chart"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.run_script("gantt.py", "run.json", "-o", "chart", status=2)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Draws the Gantt chart of a trace written by `smsweep -s ... -trace TRACE`.

Usage: scripts/gantt.py TRACE -o FILE [--format pdf|svg|png]
                        [--size column|page|screen] [--from MS] [--to MS]

One panel per run (SMLP 1 above SMLP 0). Rows, top to bottom: the jobs'
releases (up triangles) and absolute deadlines (down triangles), the cores,
then each lane of the SM pool (sections that overlap in time take separate
lanes) followed by the waits of the requests later granted on it. A wait
runs from the request's issue (its job's release, or when the job became
eligible) to its grant, as a thin bar in the task's colour with the task's
name; waits that overlap take separate rows, and requests still waiting at
the end of the window have rows of their own. Each task has its own
colour, spaced by perceived difference (CIELAB), and its name on each
slice wide enough for it; critical sections are hatched and labelled with
their task and the SMs granted, the hatching kept clear of the label. A
deadline miss is a red line from the job's deadline to its completion,
with a cross there (at the end of the window, on the row of releases, for
a job due by then that did not complete); slice boundaries are thin grey
lines. --from and --to (ms) choose the window drawn, by default the whole
run; nothing outside it is drawn, and marks at its edges stay inside the
frame. The format is --format, else the ending of FILE; --size chooses the
width at print (scripts/plotting.py). Slices are drawn as collections, so
a trace of a whole hyperperiod takes seconds; in a window of more than a
few thousand slices they lose their outlines.
"""

import argparse
import json
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plotting  # noqa: E402

RELEASE_TRACK = 1000000
MOST_LEGEND_TASKS = 24
MISS = "#C00000"
ROW_INCHES = 0.2  # height of a row at the paper sizes: room for a 7 pt name
LABEL_PT = plotting.SMALLEST_PT


def read_runs(trace):
    """Per pid: slices by track, sections, jobs' releases and deadlines,
    requests (issue and task by job), misses, boundaries, track names; and
    the process names."""
    runs = defaultdict(lambda: {"jobs": [], "sections": [], "releases": [], "misses": [], "boundaries": [],
                                "tracks": {}, "requests": {}, "eligible": {}})
    names = {}
    for event in trace["traceEvents"]:
        pid, kind, args = event.get("pid"), event["ph"], event.get("args", {})
        run = runs[pid]
        if kind == "M":
            if event["name"] == "process_name":
                names[pid] = args["name"]
            elif event["name"] == "thread_name":
                run["tracks"][event["tid"]] = args["name"]
        elif kind == "X" and event["cat"] == "job":
            run["jobs"].append((event["tid"], args["start"], args["end"], args["task"]))
        elif kind == "X" and event["cat"] == "section":
            run["sections"].append((event["tid"], args["start"], args["end"], args["task"], args["sms"],
                                    args["job"]))
        elif kind == "i" and event["cat"] == "release":
            run["releases"].append((args["release"], args["deadline"], args["task"]))
            if args.get("lock_request"):
                run["requests"][(args["task"], args["job"])] = args["release"]
        elif kind == "i" and event["cat"] == "eligible":
            run["eligible"][(args["task"], args["job"])] = event["ts"] / 1000.0
        elif kind == "i" and args.get("miss"):
            where = event["tid"] if event["cat"] == "done" else None
            end = args.get("completion", event["ts"] / 1000.0)
            run["misses"].append((where, args["deadline"], end, args["task"]))
        elif kind == "i" and event["cat"] == "boundary":
            run["boundaries"].append(args["time"])
    return runs, names


def waits(run, horizon):
    """Each request's wait: (lane or None when not granted by the end of the
    run, issue, grant, task). A request is issued when its job is released,
    or, under sequential job order, when the job becomes eligible."""
    granted = {(task, job): (tid, start) for tid, start, _, task, _, job in run["sections"]}
    result = []
    for key, release in run["requests"].items():
        issue = run["eligible"].get(key, release)
        lane, grant = granted.get(key, (None, horizon))
        if grant > issue:
            result.append((lane, issue, grant, key[0]))
    return sorted(result, key=lambda w: (w[1], w[2], w[3]))


def pack(intervals):
    """Greedy rows for (start, end, ...) intervals sorted by start, so that
    none overlaps another on its row: the row index of each."""
    ends, rows = [], []
    for item in intervals:
        row = next((i for i, end in enumerate(ends) if end <= item[0]), len(ends))
        if row == len(ends):
            ends.append(item[1])
        else:
            ends[row] = item[1]
        rows.append(row)
    return rows


def clipped(intervals, start, end):
    """The intervals that overlap (start, end), cut to it."""
    for item in intervals:
        s, e = item[1], item[2]
        if e > start and s < end:
            yield (max(s, start), min(e, end)) + tuple(item[i] for i in range(len(item)) if i not in (1, 2))


# Above this many bars in a panel, bars lose their outline and hatching: at
# that density they are a pixel or two wide, and drawing outlines and
# hatches would take most of the time.
MOST_OUTLINED = 3000


def bars(axes, collections, rectangles, colours, hatch=None, edge="black"):
    """All `rectangles` ((x, y, width, height)) as one collection."""
    if not rectangles:
        return
    import numpy

    corners = numpy.asarray(rectangles, dtype=float)
    x, y, w, h = corners.T
    polygons = numpy.stack([numpy.stack([x, y], 1), numpy.stack([x + w, y], 1), numpy.stack([x + w, y + h], 1),
                            numpy.stack([x, y + h], 1)], 1)
    if len(polygons) <= MOST_OUTLINED:
        style = dict(edgecolors=edge, linewidths=0.3, hatch=hatch)
    else:
        style = dict(linewidths=0, alpha=0.75 if hatch else 1.0, rasterized=True)
    axes.add_collection(collections.PolyCollection(polygons, closed=False, facecolors=colours, **style))


class Labeller:
    """Writes names on bars where they fit, measuring each text's width at
    print size (cached per text)."""

    def __init__(self, axes, start, end):
        import matplotlib.font_manager
        import matplotlib.textpath

        self.axes, self.start, self.end = axes, start, end
        self.points_per_ms = axes.get_window_extent().width * 72.0 / axes.figure.dpi / (end - start)
        self.prop = matplotlib.font_manager.FontProperties(size=LABEL_PT)
        self.measure = matplotlib.textpath.TextToPath()
        self.widths = {}

    def width(self, text):
        if text not in self.widths:
            self.widths[text] = self.measure.get_text_width_height_descent(text, self.prop, ismath=False)[0]
        return self.widths[text]

    def write(self, s, e, y, texts, colour, boxed=False):
        """The first of `texts` that fits between s and e, in the middle."""
        room = (e - s) * self.points_per_ms - 3.0
        for text in texts:
            if self.width(text) + (3.0 if boxed else 0.0) <= room:
                box = dict(boxstyle="square,pad=0.12", facecolor=colour, edgecolor="none") if boxed else None
                self.axes.text((s + e) / 2, y, text, ha="center", va="center", fontsize=LABEL_PT, clip_on=True,
                               color=plotting.text_colour(colour), bbox=box, zorder=3)
                return


def layout(run, cores, waits_of_run):
    """The rows of a panel, top to bottom after the row of releases: (key,
    name), where key is a core's or a lane's track, or ("wait", lane, k)."""
    lanes = sorted(tid for tid in run["tracks"] if cores <= tid < RELEASE_TRACK)
    rows = [(c, "core %d" % c) for c in range(cores)]
    depth = defaultdict(int)
    by_lane = defaultdict(list)
    for w in waits_of_run:
        by_lane[w[0]].append(w)
    placed = {}
    for lane, items in by_lane.items():
        for item, row in zip(items, pack([(w[1], w[2]) for w in items])):
            placed[item] = (lane, row)
            depth[lane] = max(depth[lane], row + 1)
    for tid in lanes:
        rows.append((tid, "SM lane %d" % (tid - cores)))
        rows += [(("wait", tid, k), "" if k else "waiting") for k in range(depth[tid])]
    rows += [(("wait", None, k), "" if k else "waits, not granted") for k in range(depth[None])]
    return rows, placed


def frame_run(axes, run, title, info, window):
    """The rows, limits and names of a run's panel; returns what draw_run
    needs to fill it: the row of each key and the place of each wait."""
    start, end = window
    waits_of_run = [w for w in waits(run, info["horizon"]) if w[2] > start and w[1] < end]
    rows, placed = layout(run, info["M"], waits_of_run)
    y = {key: len(rows) - 1 - i for i, (key, _) in enumerate(rows)}
    marks = len(rows)  # the row of releases (up) and deadlines (down)
    axes.set_yticks([y[key] for key, _ in rows] + [marks])
    axes.set_yticklabels([name for _, name in rows] + ["released \u25b2 due \u25bc"])
    axes.tick_params(axis="y", length=0)
    axes.set_ylim(-0.6, marks + 0.6)
    # The frame starts a little before the window and ends a little after it,
    # so that marks at its edges (t = 0) are drawn whole.
    pad = (end - start) * 0.012
    axes.set_xlim(start - pad, end + pad)
    axes.set_title(title, loc="left")
    return y, marks, waits_of_run, placed


def draw_run(axes, run, rows, window, colour, collections):
    """Slices, sections, waits, boundaries, marks and misses of one run, on
    the rows frame_run made; names where they fit (the layout is final)."""
    start, end = window
    y, marks, waits_of_run, placed = rows
    labeller = Labeller(axes, start, end)
    jobs = list(clipped(run["jobs"], start, end))
    bars(axes, collections, [(s, y[tid] - 0.4, e - s, 0.8) for s, e, tid, task in jobs],
         [colour(task) for _, _, _, task in jobs])
    for s, e, tid, task in jobs:
        labeller.write(s, e, y[tid], ["T%d" % task], colour(task))
    sections = list(clipped(run["sections"], start, end))
    bars(axes, collections, [(s, y[tid] - 0.4, e - s, 0.8) for s, e, tid, _, _, _ in sections],
         [colour(task) for _, _, _, task, _, _ in sections], hatch="///")
    for s, e, tid, task, sms, _ in sections:
        unit = "SM" if sms == 1 else "SMs"
        labeller.write(s, e, y[tid], ["T%d: %d %s" % (task, sms, unit), "T%d: %d" % (task, sms), "%d" % sms],
                       colour(task), boxed=True)
    draw_waits(axes, collections, waits_of_run, placed, y, window, colour, labeller)
    boundaries = [b for b in run["boundaries"] if start <= b <= end]
    if boundaries:
        axes.vlines(boundaries, -0.6, marks + 0.6, color="0.55", linewidth=0.5, zorder=0)
    draw_marks(axes, run, marks, window, colour)
    draw_misses(axes, run["misses"], y, marks, start, end)


def draw_waits(axes, collections, waits_of_run, placed, y, window, colour, labeller):
    """Each wait on its row: a thin bar from issue to grant (to the end of
    the window when not granted by then), the task's name on it where it fits."""
    start, end = window
    shown = [(w, max(w[1], start), min(w[2], end)) for w in waits_of_run]
    rectangles, colours = [], []
    for w, s, e in shown:
        lane, row = placed[w]
        rectangles.append((s, y[("wait", lane, row)] - 0.22, e - s, 0.44))
        colours.append(colour(w[3]))
    bars(axes, collections, rectangles, colours, edge="0.25")
    for w, s, e in shown:
        lane, row = placed[w]
        labeller.write(s, e, y[("wait", lane, row)], ["T%d waits" % w[3], "T%d" % w[3]], colour(w[3]))


def draw_marks(axes, run, marks, window, colour):
    start, end = window
    releases = [(r, task) for r, _, task in run["releases"] if start <= r <= end]
    deadlines = [(d, task) for _, d, task in run["releases"] if start <= d <= end]
    for points, marker, offset in ((releases, "^", -0.2), (deadlines, "v", 0.2)):
        if points:
            many = len(points) > MOST_OUTLINED
            axes.scatter([t for t, _ in points], [marks + offset] * len(points), marker=marker, s=10,
                         c=[colour(task) for _, task in points], edgecolors="black", linewidths=0 if many else 0.3,
                         zorder=4, rasterized=many)


def draw_misses(axes, misses, y, marks, start, end):
    """A miss: a red line from the job's deadline to where it completed, and a
    cross there (at the end of the window, on the row of releases, for a job
    due by then that never completed)."""
    for tid, deadline, completion, task in misses:
        row = y[tid] if tid is not None else marks
        if completion > start and deadline < end:
            axes.plot([max(deadline, start), min(completion, end)], [row, row], color=MISS, linewidth=1.6,
                      solid_capstyle="butt", zorder=5)
        if start <= completion <= end:
            axes.plot([completion], [row], marker="x", color=MISS, markersize=6, markeredgewidth=1.4, zorder=6)


def legend_handles(tasks, colour, patches, lines):
    """The tasks' entries and the entries of the kinds of marks."""
    handles = [patches.Patch(facecolor=colour(t), edgecolor="black", linewidth=0.3, label="T%d" % t)
               for t in tasks[:MOST_LEGEND_TASKS]]
    if len(tasks) > MOST_LEGEND_TASKS:
        handles.append(patches.Patch(facecolor="white", edgecolor="white",
                                     label="... T%d (named on their slices)" % tasks[-1]))
    kinds = [patches.Patch(facecolor="white", edgecolor="black", hatch="///", label="section: task, SMs"),
             patches.Patch(facecolor="0.7", edgecolor="0.25", label="request waiting for SMs"),
             lines.Line2D([], [], marker="x", color=MISS, linewidth=1.6, label="deadline miss"),
             lines.Line2D([], [], color="0.55", linewidth=0.6, label="slice boundary")]
    return handles, kinds


# Columns of the legend of tasks and of the legend of kinds.
LEGEND_COLUMNS = {"column": (6, 2), "page": (12, 4), "screen": (12, 4)}


def draw_legends(key, handles, kinds, size):
    """The two legends, one above the other, in the axes `key` under the panels."""
    tasks_columns, kinds_columns = LEGEND_COLUMNS[size]
    first = key.legend(handles=handles, loc="upper center", ncol=tasks_columns, handlelength=1.2,
                       columnspacing=0.9, borderaxespad=0, bbox_to_anchor=(0.5, 1.0))
    key.add_artist(first)
    key.legend(handles=kinds, loc="lower center", ncol=kinds_columns, handlelength=1.6, columnspacing=1.2,
               borderaxespad=0, bbox_to_anchor=(0.5, 0.0))
    return first


def stack_legends(key, first, kinds, size):
    """Draws the legend of kinds again, right under that of tasks as drawn
    (the layout, which made room for both, is fixed by then)."""
    renderer = key.figure.canvas.get_renderer()
    bottom = key.transAxes.inverted().transform((0, first.get_window_extent(renderer).y0))[1]
    key.get_legend().remove()
    key.legend(handles=kinds, loc="upper center", ncol=LEGEND_COLUMNS[size][1], handlelength=1.6,
               columnspacing=1.2, borderaxespad=0, bbox_to_anchor=(0.5, bottom - 0.04))


def output_path(parser, arguments):
    """The file to write, with the format given or taken from its ending."""
    ending = os.path.splitext(arguments.output)[1].lstrip(".")
    if arguments.format is None:
        if ending not in plotting.FORMATS:
            parser.error("the output must end in .svg, .pdf or .png, or --format must say which")
        arguments.format = ending
    return arguments.output


def figure_size(size, pids, heights):
    rows = sum(heights)
    if size == "screen":
        return (11, 1.2 + 0.6 * len(pids) + 0.35 * rows)
    return (plotting.WIDTHS[size], 1.0 + 0.45 * len(pids) + ROW_INCHES * rows)  # rows: the legend's too


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trace")
    parser.add_argument("-o", dest="output", required=True, help="FILE.svg, FILE.pdf or FILE.png")
    parser.add_argument("--from", dest="start", type=float, help="start of the window drawn (ms)")
    parser.add_argument("--to", dest="end", type=float, help="end of the window drawn (ms)")
    plotting.add_arguments(parser, default_format=None)
    arguments = parser.parse_args()
    path = output_path(parser, arguments)
    plt, patches, lines, collections = plotting.require("matplotlib.pyplot", "matplotlib.patches",
                                                        "matplotlib.lines", "matplotlib.collections")
    try:
        with open(arguments.trace) as f:
            trace = json.load(f)
    except (OSError, ValueError) as error:
        print("gantt: cannot read %s: %s" % (arguments.trace, error), file=sys.stderr)
        sys.exit(2)
    info = trace["otherData"]
    start = 0.0 if arguments.start is None else arguments.start
    end = info["horizon"] if arguments.end is None else arguments.end
    if not end > start:
        parser.error("--to must be later than --from")
    plotting.use_style(arguments.size)
    figure = draw(plt, trace, (start, end), arguments.size, (patches, lines, collections))
    plotting.save(figure, path, arguments.size, arguments.format)


def draw(plt, trace, window, size, modules):
    patches, lines, collections = modules
    info = trace["otherData"]
    runs, names = read_runs(trace)
    tasks = [t["task"] for t in info["tasks"]]
    colours = plotting.task_colours(len(tasks))
    colour = lambda task: colours[(task - 1) % len(colours)]  # noqa: E731
    pids = sorted(runs)
    handles, kinds = legend_handles(tasks, colour, patches, lines)
    legend_rows = -(-len(handles) // LEGEND_COLUMNS[size][0]) + -(-len(kinds) // LEGEND_COLUMNS[size][1])
    heights = []
    for p in pids:
        inside = [w for w in waits(runs[p], info["horizon"]) if w[2] > window[0] and w[1] < window[1]]
        heights.append(len(layout(runs[p], info["M"], inside)[0]) + 1)
    # The legend has a row of its own under the panels.
    figure, axes = plt.subplots(len(pids) + 1, 1, squeeze=False, layout="constrained",
                                gridspec_kw={"height_ratios": heights + [0.7 * legend_rows]},
                                figsize=figure_size(size, pids, heights + [0.7 * legend_rows]))
    key = axes[-1, 0]
    axes = axes[:-1]
    key.axis("off")
    first = draw_legends(key, handles, kinds, size)
    for axis in axes[:-1, 0]:
        axis.sharex(axes[-1, 0])
        axis.tick_params(labelbottom=False)
    frames = [frame_run(axis, runs[pid], names.get(pid, "run %d" % pid), info, window)
              for axis, pid in zip(axes[:, 0], pids)]
    axes[-1, 0].set_xlabel("simulated time (ms)")
    figure.suptitle("M %d cores, H %d SMs, slices of \u0398 = %g ms; %g to %g ms"
                    % (info["M"], info["H"], info["theta"], window[0], window[1]))
    # The layout is fixed before the slices are named, from the panels' final widths.
    figure.canvas.draw()
    figure.set_layout_engine("none")
    stack_legends(key, first, kinds, size)
    for axis, pid, frame in zip(axes[:, 0], pids, frames):
        draw_run(axis, runs[pid], frame, window, colour, collections)
    return figure


if __name__ == "__main__":
    main()

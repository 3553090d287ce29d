#!/usr/bin/python3
"""Draws the Gantt chart of a trace written by `smsweep -s ... -trace TRACE`.

Usage: scripts/gantt.py TRACE -o FILE.svg|pdf|png [--from MS] [--to MS]

One panel per run (SMLP 1 above SMLP 0). Rows: the jobs' releases (up
triangles) and absolute deadlines (down triangles), the cores, then the
lanes of the SM pool (sections that overlap in time take separate lanes).
Each task has its own colour, distinct for any number of tasks, and its
name on each slice wide enough for it; critical sections are hatched and
labelled with the SMs granted; a deadline miss is a red line from the job's
deadline to its completion, with a cross there (at the end of the window, on
the row of releases, for a job due by then that did not complete); slice
boundaries are thin grey lines. --from and --to (ms) choose the window
drawn, by default the whole run; nothing outside it is drawn. Slices are
drawn as collections, so a trace of a whole hyperperiod takes seconds; in a
window of more than a few thousand slices they lose their outlines.
"""

import argparse
import json
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plotting  # noqa: E402

FORMATS = (".svg", ".pdf", ".png")
RELEASE_TRACK = 1000000
MOST_LEGEND_TASKS = 24


def read_runs(trace):
    """Per pid: slices by track, sections, jobs' releases and deadlines,
    misses, boundaries, track names; and the process names."""
    runs = defaultdict(lambda: {"jobs": [], "sections": [], "releases": [], "misses": [], "boundaries": [],
                                "tracks": {}})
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
            run["sections"].append((event["tid"], args["start"], args["end"], args["task"], args["sms"]))
        elif kind == "i" and event["cat"] == "release":
            run["releases"].append((args["release"], args["deadline"], args["task"]))
        elif kind == "i" and args.get("miss"):
            where = event["tid"] if event["cat"] == "done" else None
            end = args.get("completion", event["ts"] / 1000.0)
            run["misses"].append((where, args["deadline"], end, args["task"]))
        elif kind == "i" and event["cat"] == "boundary":
            run["boundaries"].append(args["time"])
    return runs, names


def palette(count):
    """`count` distinct colours: the ten of tab10, and beyond ten hues spaced
    by the golden angle with alternating lightness, which never repeat."""
    import colorsys

    import matplotlib

    if count <= 10:
        return list(matplotlib.colormaps["tab10"].colors[:count])
    colours = []
    for i in range(count):
        hue = (i * 0.6180339887498949) % 1.0
        value = (0.95, 0.75, 0.55)[i % 3]
        saturation = (0.65, 0.9)[(i // 3) % 2]
        colours.append(colorsys.hsv_to_rgb(hue, saturation, value))
    return colours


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


def bars(axes, collections, rectangles, colours, hatch=None):
    """All `rectangles` ((x, y, width, height)) as one collection."""
    if not rectangles:
        return
    import numpy

    corners = numpy.asarray(rectangles, dtype=float)
    x, y, w, h = corners.T
    polygons = numpy.stack([numpy.stack([x, y], 1), numpy.stack([x + w, y], 1), numpy.stack([x + w, y + h], 1),
                            numpy.stack([x, y + h], 1)], 1)
    if len(polygons) <= MOST_OUTLINED:
        style = dict(edgecolors="black", linewidths=0.25, hatch=hatch)
    else:
        style = dict(linewidths=0, alpha=0.75 if hatch else 1.0, rasterized=True)
    axes.add_collection(collections.PolyCollection(polygons, closed=False, facecolors=colours, **style))


def label_slices(axes, slices, texts, start, end):
    """Writes each text in the middle of its slice where it fits."""
    width_px = axes.get_window_extent().width or 900.0
    for (s, e, y), text in zip(slices, texts):
        if (e - s) / (end - start) * width_px > 6.5 * len(text):
            axes.text((s + e) / 2, y, text, ha="center", va="center", fontsize=5.5, clip_on=True)


def draw_run(axes, run, title, cores, start, end, colour, collections):
    lanes = sorted(tid for tid in run["tracks"] if cores <= tid < RELEASE_TRACK)
    rows = list(range(cores)) + lanes  # top to bottom, under the row of releases and deadlines
    y = {tid: len(rows) - 1 - i for i, tid in enumerate(rows)}
    marks = len(rows)  # the row of releases (up) and deadlines (down)
    jobs = list(clipped(run["jobs"], start, end))
    bars(axes, collections, [(s, y[tid] - 0.4, e - s, 0.8) for s, e, tid, task in jobs],
         [colour(task) for _, _, _, task in jobs])
    label_slices(axes, [(s, e, y[tid]) for s, e, tid, _ in jobs], ["T%d" % task for _, _, _, task in jobs],
                 start, end)
    sections = list(clipped(run["sections"], start, end))
    bars(axes, collections, [(s, y[tid] - 0.4, e - s, 0.8) for s, e, tid, _, _ in sections],
         [colour(task) for _, _, _, task, _ in sections], hatch="///")
    label_slices(axes, [(s, e, y[tid]) for s, e, tid, _, _ in sections],
                 ["T%d: %d SM" % (task, sms) for _, _, _, task, sms in sections], start, end)
    boundaries = [b for b in run["boundaries"] if start <= b <= end]
    if boundaries:
        axes.vlines(boundaries, -0.6, marks + 0.6, color="grey", linewidth=0.4, zorder=0)
    releases = [(r, task) for r, _, task in run["releases"] if start <= r <= end]
    deadlines = [(d, task) for _, d, task in run["releases"] if start <= d <= end]
    for points, marker, offset in ((releases, "^", -0.17), (deadlines, "v", 0.17)):
        if points:
            many = len(points) > MOST_OUTLINED
            axes.scatter([t for t, _ in points], [marks + offset] * len(points), marker=marker, s=16,
                         c=[colour(task) for _, task in points], edgecolors="black", linewidths=0 if many else 0.3,
                         zorder=4, rasterized=many)
    draw_misses(axes, run["misses"], y, marks, start, end)
    axes.set_yticks([y[tid] for tid in rows] + [marks])
    axes.set_yticklabels([run["tracks"].get(tid, str(tid)) for tid in rows] + ["releases ^, deadlines v"],
                         fontsize=7)
    axes.set_ylim(-0.6, marks + 0.6)
    axes.set_xlim(start, end)
    axes.set_title(title, fontsize=9, loc="left")


def draw_misses(axes, misses, y, marks, start, end):
    """A miss: a red line from the job's deadline to where it completed, and a
    cross there (at the end of the window, on the row of releases, for a job
    due by then that never completed)."""
    for tid, deadline, completion, task in misses:
        row = y[tid] if tid is not None else marks
        if completion > start and deadline < end:
            axes.plot([max(deadline, start), min(completion, end)], [row, row], color="red", linewidth=1.6,
                      solid_capstyle="butt", zorder=5)
        if start <= completion <= end:
            axes.plot([completion], [row], marker="x", color="red", markersize=7, markeredgewidth=1.6, zorder=6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trace")
    parser.add_argument("-o", dest="output", required=True, help="FILE.svg, FILE.pdf or FILE.png")
    parser.add_argument("--from", dest="start", type=float, help="start of the window drawn (ms)")
    parser.add_argument("--to", dest="end", type=float, help="end of the window drawn (ms)")
    arguments = parser.parse_args()
    if not arguments.output.endswith(FORMATS):
        parser.error("the output must end in .svg, .pdf or .png")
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
    runs, names = read_runs(trace)
    tasks = [t["task"] for t in info["tasks"]]
    colours = palette(len(tasks))
    colour = lambda task: colours[(task - 1) % len(colours)]  # noqa: E731
    pids = sorted(runs)
    heights = [info["M"] + 1 + len([t for t in runs[p]["tracks"] if info["M"] <= t < RELEASE_TRACK]) for p in pids]
    figure, axes = plt.subplots(len(pids), 1, sharex=True, squeeze=False,
                                gridspec_kw={"height_ratios": heights},
                                figsize=(11, 1.2 + 0.6 * len(pids) + 0.35 * sum(heights)))
    for axis, pid in zip(axes[:, 0], pids):
        draw_run(axis, runs[pid], names.get(pid, "run %d" % pid), info["M"], start, end, colour, collections)
    axes[-1, 0].set_xlabel("time (ms)")
    handles = [patches.Patch(facecolor=colour(t), edgecolor="black", linewidth=0.3, label="T%d" % t)
               for t in tasks[:MOST_LEGEND_TASKS]]
    if len(tasks) > MOST_LEGEND_TASKS:
        handles.append(patches.Patch(facecolor="white", edgecolor="white",
                                     label="... T%d (named on their slices)" % tasks[-1]))
    handles.append(patches.Patch(facecolor="white", edgecolor="black", hatch="///", label="critical section"))
    handles.append(lines.Line2D([], [], marker="x", color="red", linewidth=1.6,
                                label="deadline miss: deadline to completion"))
    handles.append(lines.Line2D([], [], color="grey", linewidth=0.6, label="slice boundary"))
    figure.legend(handles=handles, loc="upper center", ncol=min(len(handles), 9), fontsize=7,
                  bbox_to_anchor=(0.5, 0.0), frameon=False)
    figure.suptitle("M %d, H %d, Theta %g ms, %g to %g ms" % (info["M"], info["H"], info["theta"], start, end),
                    fontsize=10)
    figure.tight_layout()
    plotting.save(figure, arguments.output)


if __name__ == "__main__":
    main()

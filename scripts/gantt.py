#!/usr/bin/python3
"""Draws the Gantt chart of a trace written by `smsweep -s ... -trace TRACE`.

Usage: scripts/gantt.py TRACE -o FILE.svg|pdf|png [--from MS] [--to MS]

One panel per run (SMLP 1 above SMLP 0). Rows: the cores, then the lanes of
the SM pool (sections that overlap in time take separate lanes). Each task has
its own colour; critical sections are hatched and labelled with the SMs
granted; a deadline miss is a red cross where the job completed (or at the
end of the window for a job due by then that did not complete); slice
boundaries are thin grey lines. --from and --to (ms) choose the window drawn,
by default the whole run; a window of a few hundred ms stays readable.
"""

import argparse
import json
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plotting  # noqa: E402

FORMATS = (".svg", ".pdf", ".png")


def read_runs(trace):
    """Per pid: slices by track, sections, misses, boundaries, names."""
    runs = defaultdict(lambda: {"jobs": [], "sections": [], "misses": [], "boundaries": [], "tracks": {}})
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
        elif kind == "i" and args.get("miss"):
            where = event["tid"] if event["cat"] == "done" else None
            run["misses"].append((where, event["ts"] / 1000.0, args["task"], args["job"]))
        elif kind == "i" and event["cat"] == "boundary":
            run["boundaries"].append(event["ts"] / 1000.0)
    return runs, names


def draw_run(axes, run, title, cores, start, end, colour):
    lanes = sorted(tid for tid in run["tracks"] if cores <= tid < 1000000)
    rows = list(range(cores)) + lanes  # top to bottom
    y = {tid: len(rows) - 1 - i for i, tid in enumerate(rows)}
    for tid, s, e, task in run["jobs"]:
        if e >= start and s <= end:
            axes.broken_barh([(s, e - s)], (y[tid] - 0.4, 0.8), facecolors=colour(task), edgecolor="black",
                             linewidth=0.3)
    for tid, s, e, task, sms in run["sections"]:
        if e >= start and s <= end:
            axes.broken_barh([(s, e - s)], (y[tid] - 0.4, 0.8), facecolors=colour(task), edgecolor="black",
                             linewidth=0.3, hatch="///")
            if (e - s) > (end - start) / 60:
                axes.text((max(s, start) + min(e, end)) / 2, y[tid], str(sms), ha="center", va="center",
                          fontsize=6)
    for b in run["boundaries"]:
        if start <= b <= end:
            axes.axvline(b, color="grey", linewidth=0.4, zorder=0)
    for tid, time, task, job in run["misses"]:
        if start <= time <= end:
            row = y[tid] if tid is not None else len(rows) - 0.5
            axes.plot([time], [row], marker="x", color="red", markersize=7, markeredgewidth=1.5, zorder=5)
    axes.set_yticks([y[tid] for tid in rows])
    axes.set_yticklabels([run["tracks"].get(tid, str(tid)) for tid in rows], fontsize=7)
    axes.set_ylim(-0.6, len(rows) - 0.2)
    axes.set_xlim(start, end)
    axes.set_title(title, fontsize=9, loc="left")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trace")
    parser.add_argument("-o", dest="output", required=True, help="FILE.svg, FILE.pdf or FILE.png")
    parser.add_argument("--from", dest="start", type=float, help="start of the window drawn (ms)")
    parser.add_argument("--to", dest="end", type=float, help="end of the window drawn (ms)")
    arguments = parser.parse_args()
    if not arguments.output.endswith(FORMATS):
        parser.error("the output must end in .svg, .pdf or .png")
    plt, patches, lines = plotting.require("matplotlib.pyplot", "matplotlib.patches", "matplotlib.lines")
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
    palette = plt.get_cmap("tab20").colors
    colour = lambda task: palette[(task - 1) % len(palette)]  # noqa: E731
    pids = sorted(runs)
    heights = [info["M"] + len([t for t in runs[p]["tracks"] if info["M"] <= t < 1000000]) for p in pids]
    figure, axes = plt.subplots(len(pids), 1, sharex=True, squeeze=False,
                                gridspec_kw={"height_ratios": heights},
                                figsize=(11, 1.2 + 0.6 * len(pids) + 0.35 * sum(heights)))
    for axis, pid in zip(axes[:, 0], pids):
        draw_run(axis, runs[pid], names.get(pid, "run %d" % pid), info["M"], start, end, colour)
    axes[-1, 0].set_xlabel("time (ms)")
    tasks = [t["task"] for t in info["tasks"]]
    handles = [patches.Patch(facecolor=colour(t), edgecolor="black", linewidth=0.3, label="T%d" % t)
               for t in tasks]
    handles.append(patches.Patch(facecolor="white", edgecolor="black", hatch="///", label="critical section"))
    handles.append(lines.Line2D([], [], marker="x", color="red", linestyle="none", label="deadline miss"))
    handles.append(lines.Line2D([], [], color="grey", linewidth=0.6, label="slice boundary"))
    figure.legend(handles=handles, loc="upper center", ncol=min(len(handles), 10), fontsize=7,
                  bbox_to_anchor=(0.5, 1.0 + 0.25 / figure.get_figheight()), frameon=False)
    figure.suptitle("M %d, H %d, Theta %g ms" % (info["M"], info["H"], info["theta"]), fontsize=10,
                    y=1.0 + 0.6 / figure.get_figheight())
    plotting.save(figure, arguments.output)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Plots a results file of `smsweep -s` or `smsweep -a`.

Usage: scripts/plot-results.py RESULTS.csv -o DIR [--format png|svg|pdf]

A file of -s (Tmin and Tmax are -1) gives heatmaps over H x Theta of dlmiss
and of wpiblock for SMLP 1, for SMLP 0 and their difference (1 - 0); a cell
whose Theta was skipped for that H (shorter than the longest critical section
drawn) is left empty. A file of -a gives the standard curves: the share of
task sets without a miss against utilisation, one line per policy and M
(over every H and Theta of the file, or the ones chosen with --H and
--theta), and the worst blocking against Theta, one line per H, for each
policy. With the columns of -jobs 1, miss ratios (misses per released job)
are plotted as well. Prints where it wrote each figure.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plotting  # noqa: E402

COLUMNS = ["TS", "n", "u", "Tmin", "Tmax", "M", "H", "Theta", "SMLP", "wpiblock", "dlmiss"]
POLICIES = {1: "SMLP 1: SMs chosen per request", 0: "SMLP 0: whole pool"}


def grid(frame, value):
    """value over H (rows) x Theta (columns); missing cells are NaN."""
    return frame.pivot_table(index="H", columns="Theta", values=value, aggfunc="mean")


def heatmap_figure(plt, frame, value, label, np):
    hs = sorted(frame["H"].unique())
    thetas = sorted(frame["Theta"].unique())
    grids = {}
    for smlp in (1, 0):
        grids[smlp] = grid(frame[frame["SMLP"] == smlp], value).reindex(index=hs, columns=thetas)
    difference = grids[1] - grids[0]
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.2), constrained_layout=True)
    limit = np.nanmax([np.nanmax(grids[s].to_numpy(dtype=float)) if grids[s].size else 0 for s in (1, 0)])
    limit = limit if limit > 0 else 1.0
    span = np.nanmax(np.abs(difference.to_numpy(dtype=float))) if difference.size else 0.0
    span = span if span > 0 else 1.0
    panels = [(grids[1], POLICIES[1], "viridis", 0, limit),
              (grids[0], POLICIES[0], "viridis", 0, limit),
              (difference, "difference (SMLP 1 - SMLP 0)", "RdBu_r", -span, span)]
    for axis, (data, title, cmap, low, high) in zip(axes, panels):
        colours = plt.get_cmap(cmap).copy()
        colours.set_bad("white")
        values = np.ma.masked_invalid(data.to_numpy(dtype=float))
        image = axis.pcolormesh(np.arange(len(thetas) + 1), np.arange(len(hs) + 1), values,
                                cmap=colours, vmin=low, vmax=high, edgecolors="lightgrey", linewidth=0.2)
        figure.colorbar(image, ax=axis, label=label)
        step = max(1, len(thetas) // 10)
        axis.set_xticks(np.arange(0, len(thetas), step) + 0.5)
        axis.set_xticklabels(["%g" % t for t in thetas[::step]])
        hstep = max(1, len(hs) // 16)
        axis.set_yticks(np.arange(0, len(hs), hstep) + 0.5)
        axis.set_yticklabels([str(h) for h in hs[::hstep]])
        axis.set_xlabel("Theta (ms)")
        axis.set_ylabel("H (SMs)")
        axis.set_title(title, fontsize=10)
    figure.suptitle("%s; empty cells: Theta shorter than the longest critical section" % label, fontsize=11)
    return figure


def plot_sweep(plt, np, frame, directory, extension):
    metrics = [("dlmiss", "deadline misses"), ("wpiblock", "worst blocking (ms)")]
    if "jobs" in frame.columns:
        frame = frame.assign(missratio=frame["dlmiss"] / frame["jobs"].where(frame["jobs"] > 0))
        metrics.append(("missratio", "misses per released job"))
    for value, label in metrics:
        figure = heatmap_figure(plt, frame, value, label, np)
        plotting.save(figure, os.path.join(directory, "%s-heatmap.%s" % (value, extension)))
        plt.close(figure)


def policy_lines(axis, chosen, series):
    """One line per policy and M: `series(rows)` against utilisation; a colour
    per M, solid for SMLP 1 and dashed for SMLP 0."""
    cores = sorted(chosen["M"].unique())
    for (smlp, m), rows in sorted(chosen.groupby(["SMLP", "M"]), key=lambda g: (-g[0][0], g[0][1])):
        values = series(rows)
        axis.plot(values.index, values.to_numpy(), marker="o", color="C%d" % cores.index(m),
                  linestyle="-" if smlp == 1 else "--", label="SMLP %d, M %d" % (smlp, m))


def plot_batch(plt, frame, directory, extension, arguments):
    chosen = frame
    if arguments.H is not None:
        chosen = chosen[chosen["H"] == arguments.H]
    if arguments.theta is not None:
        chosen = chosen[(chosen["Theta"] - arguments.theta).abs() < 1e-9]
    if chosen.empty:
        sys.exit("plot-results: no rows for the H and Theta chosen")
    where = "H %s, Theta %s" % ("all" if arguments.H is None else arguments.H,
                                "all" if arguments.theta is None else "%g ms" % arguments.theta)
    chosen = chosen.assign(schedulable=(chosen["dlmiss"] == 0).astype(float))
    figure, axis = plt.subplots(figsize=(7, 4.5), constrained_layout=True)
    policy_lines(axis, chosen, lambda rows: rows.groupby("u")["schedulable"].mean())
    axis.set_xlabel("normalised utilisation u")
    axis.set_ylabel("share of task sets without a miss")
    axis.set_ylim(-0.02, 1.02)
    axis.set_title("Task sets without a deadline miss (%s)" % where, fontsize=10)
    axis.legend(fontsize=8)
    plotting.save(figure, os.path.join(directory, "schedulable.%s" % extension))
    plt.close(figure)

    if "jobs" in chosen.columns:
        figure, axis = plt.subplots(figsize=(7, 4.5), constrained_layout=True)
        def ratio(rows):
            sums = rows.groupby("u")[["dlmiss", "jobs"]].sum()
            return sums["dlmiss"] / sums["jobs"].where(sums["jobs"] > 0)

        policy_lines(axis, chosen, ratio)
        axis.set_xlabel("normalised utilisation u")
        axis.set_ylabel("misses per released job")
        axis.set_title("Miss ratio (%s)" % where, fontsize=10)
        axis.legend(fontsize=8)
        plotting.save(figure, os.path.join(directory, "missratio.%s" % extension))
        plt.close(figure)

    figure, axes = plt.subplots(1, 2, figsize=(12, 4.5), sharey=True, constrained_layout=True)
    for axis, smlp in zip(axes, (1, 0)):
        rows = frame[frame["SMLP"] == smlp]
        for h, by_h in rows.groupby("H"):
            worst = by_h.groupby("Theta")["wpiblock"].max()
            axis.plot(worst.index, worst.to_numpy(), marker=".", label="H %d" % h)
        axis.set_xlabel("Theta (ms)")
        axis.set_title(POLICIES[smlp], fontsize=10)
        axis.legend(fontsize=7, ncol=2)
    axes[0].set_ylabel("worst blocking over the task sets (ms)")
    plotting.save(figure, os.path.join(directory, "blocking.%s" % extension))
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("-o", dest="directory", required=True, help="folder for the figures (made if missing)")
    parser.add_argument("--format", choices=["png", "svg", "pdf"], default="png")
    parser.add_argument("--H", type=int, help="-a: only this H for the curves against utilisation")
    parser.add_argument("--theta", type=float, help="-a: only this Theta (ms) for those curves")
    arguments = parser.parse_args()
    plt, pandas, np = plotting.require("matplotlib.pyplot", "pandas", "numpy")
    try:
        frame = pandas.read_csv(arguments.results)
    except (OSError, ValueError) as error:
        print("plot-results: cannot read %s: %s" % (arguments.results, error), file=sys.stderr)
        sys.exit(2)
    missing = [c for c in COLUMNS if c not in frame.columns]
    if missing:
        print("plot-results: %s is not a results file: no column %s" % (arguments.results, ", ".join(missing)),
              file=sys.stderr)
        sys.exit(2)
    if frame.empty:
        print("plot-results: %s holds no rows" % arguments.results, file=sys.stderr)
        sys.exit(1)
    os.makedirs(arguments.directory, exist_ok=True)
    # -s writes -1 for both period bounds; -a writes the bounds it generated from.
    if (frame["Tmin"] == -1).all() and (frame["Tmax"] == -1).all():
        plot_sweep(plt, np, frame, arguments.directory, arguments.format)
    else:
        plot_batch(plt, frame, arguments.directory, arguments.format, arguments)


if __name__ == "__main__":
    main()

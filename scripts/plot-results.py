#!/usr/bin/python3
"""Plots a results file of `smsweep -s` or `smsweep -a`.

Usage: scripts/plot-results.py RESULTS.csv -o DIR [--format png|svg|pdf]
                               [--size column|page|screen]
                               [--H H] [--theta MS|all] [--target]

A file of -s (Tmin and Tmax are -1) gives heatmaps over H x Theta of dlmiss
and of wpiblock for SMLP 1, for SMLP 0 and their difference (1 - 0); a cell
whose Theta was skipped for that H (shorter than the longest critical section
drawn) is hatched grey, apart from every colour 0 can take. Values are drawn
in classes (scripts/plotting.py: 0, 1, 2, 3-4, ... for misses, 1-2-5 steps
otherwise), 0 white, the difference on a diverging scale centred on 0; at
most ten Theta labels are written, however many columns there are.

A file of -a gives, at one configuration (--H and --theta; by default the
largest H and Theta of the file), the share of task sets with no deadline
miss, per policy, M and period pair, against the achieved utilisation usum
(the columns of -jobs 1; --target, or a file without them, uses the target
u), each point with its n and a 95% Wilson interval; --theta all counts a
task set as without a miss when it has none at any admissible Theta of that
H. Each task set weighs the same; task sets with no row at the
configuration (their Theta skipped) are reported, not counted. Beside the
figure, schedulable.csv holds the same table, which is also printed. The
worst blocking is drawn as its median and interquartile range over the task
sets at every H and Theta, on a log axis with its zeros on a shaded band,
with blocking.csv beside it. With the columns of -jobs 1, miss ratios
(misses per released job) are plotted as well, each point with its n and a
95% bootstrap interval over its task sets. --size gives the width at
print (a paper's column or page, or the screen); every figure takes the
style of scripts/plotting.py. Prints where it wrote each file.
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


SKIPPED = plotting.SKIPPED
THETA = "slice length \u0398 (ms)"
H_SMS = "SMs in the pool, H"


def thinned_ticks(axis, labels, np, which, most=10):
    """At most `most` labelled ticks, evenly spaced over the cells."""
    step = max(1, int(np.ceil(len(labels) / most)))
    positions = np.arange(0, len(labels), step)
    texts = [labels[i] for i in positions]
    if which == "x":
        axis.set_xticks(positions + 0.5)
        axis.set_xticklabels(texts)
    else:
        axis.set_yticks(positions + 0.5)
        axis.set_yticklabels(texts)


def heatmap_figure(plt, frame, value, label, np):
    """SMLP 1, SMLP 0 and their difference over H x Theta, in classes
    (plotting.class_scale): counts get classes 0, 1, 2, 3-4, 5-9, ...; other
    values steps of 1-2-5 a decade; 0 is white; the difference is on a
    diverging scale centred on 0."""
    import matplotlib.patches as patches

    hs = sorted(frame["H"].unique())
    thetas = sorted(frame["Theta"].unique())
    grids = {}
    for smlp in (1, 0):
        grids[smlp] = grid(frame[frame["SMLP"] == smlp], value).reindex(index=hs, columns=thetas)
    difference = grids[1] - grids[0]
    figure, axes = plotting.panels(plt, 3, (15, 4.6), 2.1)
    counts = value == "dlmiss"
    both = np.concatenate([grids[s].to_numpy(dtype=float).ravel() for s in (1, 0)])
    panels = [(grids[1], POLICIES[1], False), (grids[0], POLICIES[0], False),
              (difference, "difference, SMLP 1 \u2212 SMLP 0", True)]
    # Cell edges only while the cells are wide enough for them not to hide the colours.
    # Grey edges, so that a cell of 0 (white) still reads as a cell.
    edges = dict(edgecolors="0.7", linewidth=0.3) if len(thetas) <= 30 else {}
    for axis, (data, title, diverging) in zip(axes, panels):
        values = data.to_numpy(dtype=float)
        # Both policies share one scale; the difference has its own.
        scale = plotting.class_scale(values if diverging else both, counts, diverging, np)
        classes = plotting.classes(values, scale["edges"], np)
        colours = scale["cmap"].copy()
        colours.set_bad((0, 0, 0, 0))  # skipped cells show the hatched background
        axis.add_patch(patches.Rectangle((0, 0), len(thetas), len(hs), zorder=0, **SKIPPED))
        image = axis.pcolormesh(np.arange(len(thetas) + 1), np.arange(len(hs) + 1), np.ma.masked_invalid(classes),
                                cmap=colours, norm=scale["norm"], zorder=1, **edges)
        bar = figure.colorbar(image, ax=axis, label=label if diverging else label, ticks=scale["ticks"],
                              fraction=0.08, pad=0.02)
        bar.ax.set_yticklabels(scale["labels"])
        bar.ax.tick_params(length=0)
        thinned_ticks(axis, ["%g" % t for t in thetas], np, "x")
        thinned_ticks(axis, [str(h) for h in hs], np, "y", most=16)
        axis.set_xlim(0, len(thetas))
        axis.set_ylim(0, len(hs))
        axis.set_xlabel(THETA)
        axis.set_ylabel(H_SMS)
        axis.set_title(title)
    plotting.caption(figure, "hatched grey: skipped, \u0398 shorter than the longest section drawn for that H")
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


def pair_name(tmin, tmax):
    return "periods %g-%g ms" % (tmin, tmax)


def curve_panels(plt, table, value, ylabel, caption, low=None, high=None, ylim=None):
    """One panel per period pair; in each a line per policy and M against
    utilisation (a colour and marker per M, solid for SMLP 1, dashed for
    SMLP 0), with the interval [low, high] as error bars and each point's n
    beside it (once where both policies have the same n), placed where it
    overlaps no other label or point."""
    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    cores = sorted(table["M"].unique())
    figure, axes = plotting.panels(plt, len(pairs), (6.5 * len(pairs), 4.6), 2.3, sharey=True)
    xs = sorted(table["utilisation"].unique())
    spacing = min([b - a for a, b in zip(xs, xs[1:])] or [1.0])
    lines = len(cores) * table["SMLP"].nunique()
    labels = {axis: {} for axis in axes}
    bars = {axis: [] for axis in axes}
    for axis, (tmin, tmax) in zip(axes, pairs):
        in_pair = table[(table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        groups = sorted(in_pair.groupby(["SMLP", "M"]), key=lambda g: (-g[0][0], g[0][1]))
        for line, ((smlp, m), rows) in enumerate(groups):
            if "n" in rows.columns:
                rows = rows[rows["n"] > 0]
            # The lines are moved apart a little, so that their intervals and
            # the lines at 0 do not hide each other.
            dodge = (line - (lines - 1) / 2) * 0.06 * spacing
            x, y = rows["utilisation"].to_numpy() + dodge, rows[value].to_numpy()
            style = plotting.series_style(cores.index(m), "-" if smlp == 1 else "--")
            style.update(markersize=3.5, label="SMLP %d, M %d" % (smlp, m),
                         markerfacecolor=style["color"] if smlp == 1 else "white")
            if low is not None:
                error = [y - rows[low].to_numpy(), rows[high].to_numpy() - y]
                axis.errorbar(x, y, yerr=error, capsize=1.5, elinewidth=0.6, **style)
                bars[axis] += list(zip(x, rows[low].to_numpy(), rows[high].to_numpy()))
            else:
                axis.plot(x, y, **style)
            if "n" in rows.columns:
                for xi, yi, ui, ni in zip(x, y, rows["utilisation"], rows["n"]):
                    labels[axis].setdefault((m, ui, ni), (xi, yi, "%d" % ni, style["color"]))
        axis.set_title(pair_name(tmin, tmax))
        axis.set_xlabel(table.attrs["xlabel"])
        axis.grid(alpha=0.3)
        if ylim:
            axis.set_ylim(*ylim)
    axes[0].set_ylabel(ylabel)
    axes[-1].legend(loc="upper center", bbox_to_anchor=(0.5, -0.3), ncol=2 if plotting.SIZE == "column" else 4,
                    borderaxespad=0)
    plotting.caption(figure, caption)
    for axis in axes:
        plotting.place_labels(figure, axis, list(labels[axis].values()), bars[axis])
    return figure


def print_skipped(statistics, table, where, achieved):
    """Says which task sets have no row at the configuration; returns the
    note for the figure's title. Against the achieved utilisation the sets
    with no row in the file at all have no bin and are counted apart."""
    first = table[table["SMLP"] == table["SMLP"].max()]
    total = int(first["skipped"].sum())
    absent = table.attrs["absent"] if achieved else 0
    if absent:
        print("%d task sets have no row in the file at all (no admissible Theta at any H), not counted" % absent)
    if total == 0 and absent == 0:
        print("Every task set has a row at %s" % where)
        return ""
    if total:
        print("%d task sets have no row at %s (Theta shorter than their longest critical section), "
              "not counted:" % (total, where))
        print(statistics.format_table(first[first["skipped"] > 0], ["M", "Tmin", "Tmax", "utilisation", "skipped"]),
              end="")
    return "; %d task sets without a row there (Theta skipped) are not counted" % (total + absent)


def chosen_configuration(statistics, frame, arguments):
    """H and Theta of the curves, and their description for titles."""
    default_h, default_theta = statistics.default_configuration(frame)
    h = default_h if arguments.H is None else arguments.H
    theta = default_theta if arguments.theta is None else arguments.theta
    where = statistics.describe_configuration(h, theta)
    if statistics.rows_at(frame, h, theta).empty:
        print("plot-results: no rows at %s" % where, file=sys.stderr)
        sys.exit(1)
    return h, theta, where


def default_note(arguments):
    if arguments.H is None and arguments.theta is None:
        return " (by default the largest H and Theta of the file, where the fewest task sets are skipped)"
    return ""


def plot_schedulability(plt, statistics, frame, directory, extension, arguments):
    h, theta, where = chosen_configuration(statistics, frame, arguments)
    achieved = not arguments.target and "usum" in frame.columns
    if not arguments.target and not achieved:
        print("No usum column (run -a with -jobs 1): plotted against the target utilisation u")
    table = statistics.schedulability(frame, h, theta, achieved)
    if achieved:
        width, _ = statistics.utilisation_bins(frame)
        table.attrs["xlabel"] = "achieved utilisation U / M (bins of %g)" % width
    else:
        table.attrs["xlabel"] = "target utilisation U / M of the generator"
    note = print_skipped(statistics, table, where, achieved)
    summary = os.path.join(directory, "schedulable.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["SMLP", "M", "Tmin", "Tmax", "utilisation", "n", "no_miss", "share",
                                          "wilson_low", "wilson_high", "skipped"]), end="")
    caption = "%s%s; 95%% Wilson intervals; beside each point n, the task sets simulated there%s" % (
        where, default_note(arguments), note)
    figure = curve_panels(plt, table, "share", "task sets with no miss (share)", caption, "wilson_low",
                          "wilson_high", ylim=(-0.03, 1.05))
    plotting.save(figure, os.path.join(directory, "schedulable.%s" % extension))
    plt.close(figure)
    if "jobs" in frame.columns:
        plot_miss_ratio(plt, statistics, frame, directory, extension, (h, theta, where, achieved),
                        table.attrs["xlabel"])


RESAMPLES = 2000


def ratio_interval(misses, jobs):
    """Misses per job over task sets (their sums), and a 95% percentile
    bootstrap interval from resampling the task sets, drawn from an engine
    of a fixed seed so that the same file gives the same figure."""
    import numpy as np

    total = jobs.sum()
    if total == 0:
        return float("nan"), float("nan"), float("nan")
    picks = np.random.default_rng(1).integers(0, len(jobs), size=(RESAMPLES, len(jobs)))
    resampled = misses[picks].sum(axis=1) / np.maximum(jobs[picks].sum(axis=1), 1)
    low, high = np.percentile(resampled, [2.5, 97.5])
    return misses.sum() / total, float(low), float(high)


def pandas_frame(lines):
    import pandas

    return pandas.DataFrame(lines)


def plot_miss_ratio(plt, statistics, frame, directory, extension, configuration, xlabel):
    """Misses per released job over the task sets simulated at the configuration."""
    h, theta, where, achieved = configuration
    sets = statistics.task_sets(frame, achieved)[statistics.SET + ["SMLP", "x"]]
    rows = statistics.rows_at(frame, h, theta).merge(sets, on=statistics.SET + ["SMLP"])
    keys = ["SMLP", "M", "Tmin", "Tmax", "x"]
    per_set = rows.groupby(keys + ["u", "TS"])[["dlmiss", "jobs"]].sum().reset_index()
    lines = []
    for key, group in per_set.groupby(keys, sort=True):
        ratio, low, high = ratio_interval(group["dlmiss"].to_numpy(), group["jobs"].to_numpy())
        lines.append(dict(zip(keys, key), n=len(group), ratio=ratio, low=low, high=high))
    sums = pandas_frame(lines).rename(columns={"x": "utilisation"})
    sums.attrs["xlabel"] = xlabel
    figure = curve_panels(plt, sums, "ratio", "misses per released job",
                          "%s; misses over the jobs of the n task sets simulated there, 95%% bootstrap "
                          "intervals over the task sets (%d resamples)" % (where, RESAMPLES), "low", "high")
    plotting.save(figure, os.path.join(directory, "missratio.%s" % extension))
    plt.close(figure)


def plot_blocking(plt, statistics, frame, directory, extension):
    table = statistics.blocking(frame)
    summary = os.path.join(directory, "blocking.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    import numpy as np

    figure, axes = plotting.panels(plt, 2, (12, 4.6), 2.3, sharey=True)
    hs = sorted(table["H"].unique())
    thetas = sorted(table["Theta"].unique())
    spacing = min([b - a for a, b in zip(thetas, thetas[1:])] or [1.0])
    # Zeros on a shaded band under the smallest positive quartile.
    floor = plotting.log_floor(table[["q1", "median", "q3"]].to_numpy().ravel(), np)
    zero = floor[2]
    for axis, smlp in zip(axes, (1, 0)):
        axis.set_yscale("log")
        for index, h in enumerate(hs):
            rows = table[(table["SMLP"] == smlp) & (table["H"] == h)]
            median, q1, q3 = (rows[c].where(rows[c] > 0, zero).to_numpy() for c in ("median", "q1", "q3"))
            # Each H is moved a little along Theta, so that the bars of the quartiles stay apart.
            x = rows["Theta"].to_numpy() + (index - (len(hs) - 1) / 2) * 0.1 * spacing
            style = plotting.series_style(index)
            axis.errorbar(x, median, yerr=[median - q1, q3 - median], capsize=1.2, elinewidth=0.6,
                          markersize=3, label="H %d" % h, **style)
        axis.set_xlabel(THETA)
        axis.set_title(POLICIES[smlp])
        axis.grid(alpha=0.3)
    for axis in axes:
        plotting.mark_floor(axis, floor)
    axes[0].set_ylabel("worst blocking (ms)")
    axes[-1].legend(loc="upper center", bbox_to_anchor=(0.5, -0.3), ncol=4, borderaxespad=0)
    plotting.caption(figure, "median of the worst blocking of the task sets at each H and \u0398, bars from the "
                             "first to the third quartile; 0 on the shaded band")
    plotting.save(figure, os.path.join(directory, "blocking.%s" % extension))
    plt.close(figure)


def plot_batch(plt, frame, directory, extension, arguments):
    import batch_statistics as statistics

    plot_schedulability(plt, statistics, frame, directory, extension, arguments)
    plot_blocking(plt, statistics, frame, directory, extension)


def theta_value(text):
    return text if text == "all" else float(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("-o", dest="directory", required=True, help="folder for the figures (made if missing)")
    plotting.add_arguments(parser)
    parser.add_argument("--H", type=int, help="-a: the H of the curves against utilisation (default: the largest)")
    parser.add_argument("--theta", type=theta_value,
                        help="-a: their Theta in ms, or 'all': no miss at any admissible Theta of that H "
                             "(default: the longest)")
    parser.add_argument("--target", action="store_true",
                        help="-a: plot against the target u, not the achieved usum (-jobs 1)")
    arguments = parser.parse_args()
    plt, pandas, np = plotting.require("matplotlib.pyplot", "pandas", "numpy")
    plotting.use_style(arguments.size)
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

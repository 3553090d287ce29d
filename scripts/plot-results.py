#!/usr/bin/python3
"""Plots a results file of `smsweep -s` or `smsweep -a`.

Usage: scripts/plot-results.py RESULTS.csv -o DIR [--format png|svg|pdf]
                               [--H H] [--theta MS|all] [--target]
                               [--population common|each] [--paired]

A file of -s (Tmin and Tmax are -1) gives heatmaps over H x Theta of dlmiss
and of wpiblock for SMLP 1, for SMLP 0 and their difference (1 - 0); a cell
whose Theta was skipped for that H (shorter than the longest critical section
drawn) is hatched grey, apart from every colour 0 can take. Values that span
more than two decades get a symmetric-log colour scale; at most ten Theta
labels are written, however many columns there are. The paired heatmap
marks the cells where both policies give the same value.

A file of -a gives, at one configuration (--H and --theta; by default the
largest H and Theta of the file), the share of task sets with no deadline
miss, per policy, M and period pair, against the achieved utilisation usum
(the columns of -jobs 1; --target, or a file without them, uses the target
u), each point with its n and a 95% Wilson interval; --theta all counts a
task set as without a miss when it has none at any admissible Theta of that
H. Each task set weighs the same; schedulable.csv holds the table, which is
also printed. The worst blocking is drawn as its median and interquartile
range over the task sets at every H and Theta, per period pair, on a log
axis whose marked floor holds the 0s, with blocking.csv (both pairs) and
blocking-by-pair.csv beside it. With the columns of -jobs 1, miss ratios
(misses per released job) are plotted as well. The paired view (--paired
draws it alone) gives per task set SMLP 1 minus SMLP 0 of the misses (per
released job with -jobs 1) and of the worst blocking: the mean per point
with a 95% percentile bootstrap interval over the task sets (seeded) and
the shares of sets where SMLP 1 is better and worse, and heatmaps of the
mean over H x Theta with the cells whose interval contains 0 ringed.

Every figure of an -a file holds its population fixed (--population
common, the default): a task set counts at a point only with rows at every
configuration the figure compares (both policies; every Theta of the H and
period pair of a blocking curve, or of the curves with --theta all; every H
of a heatmap column); --population each counts every set wherever it has a
row. Every point shows its n, and one resting on fewer than 5 sets is drawn
hollow and joined to no other. The sets left out, and why, are counted on
standard output and written to left-out.csv. Prints where it wrote each
file.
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


SKIPPED = dict(facecolor="0.88", edgecolor="0.55", hatch="////")


def colour_scale(colors, values, np, symmetric):
    """A linear scale, or a symmetric-log one when the magnitudes of the
    values span more than two decades (so that one row of large values does
    not make every other cell look 0); 0 keeps a colour of its own."""
    magnitudes = np.abs(values[np.isfinite(values)])
    positive = magnitudes[magnitudes > 0]
    top = positive.max() if positive.size else 1.0
    low = -top if symmetric else 0.0
    if positive.size and top / positive.min() > 100:
        return colors.SymLogNorm(linthresh=positive.min(), linscale=0.5, vmin=low, vmax=top, base=10), True
    return colors.Normalize(vmin=low, vmax=top), False


def drop_ticks_beside_zero(bar, norm):
    """On a symmetric-log bar, 0 and the ticks at +-linthresh lie within half a
    decade of each other and their labels overlap; 0 is kept, they go."""
    ticks = [t for t in bar.get_ticks()
             if norm.vmin <= t <= norm.vmax and (t == 0 or abs(t) > norm.linthresh * 1.0001)]
    bar.set_ticks(ticks)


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
    import matplotlib.colors as colors
    import matplotlib.patches as patches

    hs = sorted(frame["H"].unique())
    thetas = sorted(frame["Theta"].unique())
    grids = {}
    for smlp in (1, 0):
        grids[smlp] = grid(frame[frame["SMLP"] == smlp], value).reindex(index=hs, columns=thetas)
    difference = grids[1] - grids[0]
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.6), constrained_layout=True)
    both = np.concatenate([grids[s].to_numpy(dtype=float).ravel() for s in (1, 0)])
    panels = [(grids[1], POLICIES[1], "viridis", False),
              (grids[0], POLICIES[0], "viridis", False),
              (difference, "difference (SMLP 1 - SMLP 0)", "RdBu_r", True)]
    # Cell edges only while the cells are wide enough for them not to hide the colours.
    edges = dict(edgecolors="white", linewidth=0.3) if len(thetas) <= 30 else {}
    for axis, (data, title, cmap, symmetric) in zip(axes, panels):
        values = data.to_numpy(dtype=float)
        norm, logarithmic = colour_scale(colors, both if not symmetric else values, np, symmetric)
        colours = plt.get_cmap(cmap).copy()
        colours.set_bad((0, 0, 0, 0))  # skipped cells show the hatched background
        axis.add_patch(patches.Rectangle((0, 0), len(thetas), len(hs), zorder=0, **SKIPPED))
        image = axis.pcolormesh(np.arange(len(thetas) + 1), np.arange(len(hs) + 1), np.ma.masked_invalid(values),
                                cmap=colours, norm=norm, zorder=1, **edges)
        bar = figure.colorbar(image, ax=axis, label=label + (" (symmetric log scale)" if logarithmic else ""))
        if logarithmic and symmetric:
            drop_ticks_beside_zero(bar, norm)
        thinned_ticks(axis, ["%g" % t for t in thetas], np, "x")
        thinned_ticks(axis, [str(h) for h in hs], np, "y", most=16)
        axis.set_xlim(0, len(thetas))
        axis.set_ylim(0, len(hs))
        axis.set_xlabel("Theta (ms)")
        axis.set_ylabel("H (SMs)")
        axis.set_title(title, fontsize=10)
    figure.legend(handles=[patches.Patch(label="skipped: Theta shorter than the longest critical section of that H",
                                         **SKIPPED)],
                  loc="lower center", bbox_to_anchor=(0.5, -0.07), fontsize=8, frameon=False)
    figure.suptitle(label, fontsize=11)
    return figure


def plot_sweep(plt, np, frame, directory, extension, paired):
    metrics = [("dlmiss", "deadline misses"), ("wpiblock", "worst blocking (ms)")]
    if "jobs" in frame.columns:
        frame = frame.assign(missratio=frame["dlmiss"] / frame["jobs"].where(frame["jobs"] > 0))
        metrics.append(("missratio", "misses per released job"))
    if not paired:
        for value, label in metrics:
            figure = heatmap_figure(plt, frame, value, label, np)
            plotting.save(figure, os.path.join(directory, "%s-heatmap.%s" % (value, extension)))
            plt.close(figure)
    import batch_statistics as statistics

    plot_paired_heatmap(plt, statistics, frame, directory, extension, "each")


def pair_name(tmin, tmax):
    return "periods %g-%g ms" % (tmin, tmax)


FEW = 5  # a point resting on fewer task sets is drawn hollow and joined to no other


def draw_curve(axis, x, y, n, style, error=None):
    """The points (x, y), each resting on n task sets: filled and joined by a
    line where n >= FEW, hollow and on their own below, error bars on all."""
    solid = n >= FEW
    joined = masked(solid, y)
    axis.plot(x, joined, color=style["color"], linestyle=style["linestyle"], linewidth=1.2,
              label=style["label"])
    if error is not None:
        axis.errorbar(x, y, yerr=error, fmt="none", ecolor=style["color"], elinewidth=0.8, capsize=2.5)
    axis.plot(x[solid], y[solid], linestyle="none", marker=style["marker"], markersize=4, color=style["color"])
    axis.plot(x[~solid], y[~solid], linestyle="none", marker=style["marker"], markersize=4.5,
              markerfacecolor="none", markeredgecolor=style["color"])


def masked(mask, values):
    """values where mask holds, NaN elsewhere (a line breaks at NaN)."""
    out = values.astype(float).copy()
    out[~mask] = float("nan")
    return out


def policy_label(smlp, m):
    return "SMLP %d, M %d" % (smlp, m)


def curve_row(axes, table, value, low=None, high=None, marker="o", label_of=policy_label):
    """In each axis, one per period pair, a line per value of SMLP and M
    against utilisation (a colour per M, solid for SMLP 1, dashed for SMLP
    0; label_of names them), with the interval [low, high] as error bars
    and each point's n beside it."""
    import numpy

    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    cores = sorted(table["M"].unique())
    xs = sorted(table["utilisation"].unique())
    spacing = min([b - a for a, b in zip(xs, xs[1:])] or [1.0])
    lines = len(cores) * table["SMLP"].nunique()
    for axis, (tmin, tmax) in zip(axes, pairs):
        in_pair = table[(table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        groups = sorted(in_pair.groupby(["SMLP", "M"]), key=lambda g: (-g[0][0], g[0][1]))
        for line, ((smlp, m), rows) in enumerate(groups):
            rows = rows[rows["n"] > 0]
            # The lines are moved apart a little, so that their intervals do not hide each other.
            dodge = (line - (lines - 1) / 2) * 0.06 * spacing
            x, y = rows["utilisation"].to_numpy() + dodge, rows[value].to_numpy(dtype=float)
            style = dict(color="C%d" % cores.index(m), linestyle="-" if smlp == 1 else "--", marker=marker,
                         label=label_of(smlp, m))
            error = None
            if low is not None:
                # No interval (fewer than 2 sets) draws no bar.
                error = numpy.nan_to_num(numpy.array([y - rows[low].to_numpy(dtype=float),
                                                      rows[high].to_numpy(dtype=float) - y])).clip(min=0)
            draw_curve(axis, x, y, rows["n"].to_numpy(), style, error)
            for xi, yi, ni in zip(x, y, rows["n"]):
                if numpy.isfinite(yi):
                    axis.annotate("%d" % ni, (xi, yi), textcoords="offset points", fontsize=6,
                                  xytext=(4, 5 if smlp == 1 else -10), color=style["color"])
        axis.set_title(pair_name(tmin, tmax), fontsize=10)
        axis.grid(alpha=0.3)
    return pairs


def curve_panels(plt, table, value, ylabel, title, low=None, high=None):
    """One panel per period pair of curve_row, with a legend and the title."""
    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    figure, axes = plt.subplots(1, len(pairs), figsize=(6.5 * len(pairs), 4.6), sharey=True, squeeze=False,
                                constrained_layout=True)
    curve_row(axes[0], table, value, low, high)
    for axis in axes[0]:
        axis.set_xlabel(table.attrs["xlabel"])
        axis.legend(handles=axis.get_legend_handles_labels()[0] + [hollow_handle()], fontsize=7)
    axes[0][0].set_ylabel(ylabel)
    figure.suptitle(title, fontsize=10)
    return figure


def hollow_handle():
    import matplotlib.lines as mlines

    return mlines.Line2D([], [], linestyle="none", marker="o", markerfacecolor="none", markeredgecolor="0.3",
                         label="hollow: fewer than %d task sets, not joined" % FEW)


def print_skipped(statistics, table, where, achieved, every_theta=False):
    """Says which task sets have no row at the configuration (every_theta:
    at some Theta of its H that their pair has, as the common population of
    --theta all asks); returns the note for the figure's title. Against the
    achieved utilisation the sets with no row in the file at all have no
    bin and are counted apart."""
    first = table[table["SMLP"] == table["SMLP"].max()]
    total = int(first["skipped"].sum())
    absent = table.attrs["absent"] if achieved else 0
    if absent:
        print("%d task sets have no row in the file at all (no admissible Theta at any H), not counted" % absent)
    if total == 0 and absent == 0:
        print("Every task set has a row at %s" % where)
        return ""
    if total:
        lacking = "some Theta of that H that their period pair has" if every_theta else where
        print("%d task sets have no row at %s (Theta shorter than their longest critical section), "
              "not counted%s:" % (total, lacking, " at " + where if every_theta else ""))
        print(statistics.format_table(first[first["skipped"] > 0], ["M", "Tmin", "Tmax", "utilisation", "skipped"]),
              end="")
    there = "at every Theta of that H their pair has" if every_theta else "there"
    return "; %d task sets without a row %s (Theta skipped) are not counted" % (total + absent, there)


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


POPULATION_NOTES = {
    "common": "population common: at every point the task sets with a row at every configuration it compares",
    "each": "population each: every task set wherever it has a row",
}


def utilisation_label(statistics, frame, achieved):
    if achieved:
        width, _ = statistics.utilisation_bins(frame)
        return "achieved normalised utilisation usum (bins of %g)" % width
    return "target normalised utilisation u (what the generator aimed at)"


def plot_schedulability(plt, statistics, frame, directory, extension, arguments, left_out):
    h, theta, where = chosen_configuration(statistics, frame, arguments)
    achieved = not arguments.target and "usum" in frame.columns
    if not arguments.target and not achieved:
        print("No usum column (run -a with -jobs 1): plotted against the target utilisation u")
    table = statistics.schedulability(frame, h, theta, achieved, arguments.population)
    table.attrs["xlabel"] = utilisation_label(statistics, frame, achieved)
    every_theta = theta == statistics.ALL_THETA and arguments.population == "common"
    note = print_skipped(statistics, table, where, achieved, every_theta)
    left_out.append(statistics.left_out_at(frame, h, theta, arguments.population).assign(
        figure="schedulable", where=where))
    summary = os.path.join(directory, "schedulable.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["SMLP", "M", "Tmin", "Tmax", "utilisation", "n", "no_miss", "share",
                                          "wilson_low", "wilson_high", "skipped"]), end="")
    title = "Share of task sets with no deadline miss, 95%% Wilson intervals, n beside each point\n%s%s%s\n%s" % (
        where, default_note(arguments), note, POPULATION_NOTES[arguments.population])
    figure = curve_panels(plt, table, "share", "share of task sets with no miss", title, "wilson_low",
                          "wilson_high")
    for axis in figure.axes:
        axis.set_ylim(-0.03, 1.05)
    plotting.save(figure, os.path.join(directory, "schedulable.%s" % extension))
    plt.close(figure)
    if "jobs" in frame.columns:
        plot_miss_ratio(plt, statistics, frame, directory, extension, (h, theta, where, achieved),
                        table.attrs["xlabel"], arguments.population)


def plot_miss_ratio(plt, statistics, frame, directory, extension, configuration, xlabel, population):
    """Misses per released job over the task sets counted at the configuration."""
    h, theta, where, achieved = configuration
    sets = statistics.task_sets(frame, achieved)[statistics.SET + ["SMLP", "x"]]
    rows, _ = statistics.stats.fixed_population(statistics.rows_at(frame, h, theta), population, statistics.PAIR)
    rows = rows.merge(sets, on=statistics.SET + ["SMLP"])
    keys = ["SMLP", "M", "Tmin", "Tmax", "x"]
    sums = rows.groupby(keys)[["dlmiss", "jobs"]].sum()
    sums["n"] = rows[keys + ["u", "TS"]].drop_duplicates().groupby(keys).size()
    sums = sums.reset_index()
    sums["ratio"] = sums["dlmiss"] / sums["jobs"].where(sums["jobs"] > 0)
    sums = sums.rename(columns={"x": "utilisation"})
    sums.attrs["xlabel"] = xlabel
    figure = curve_panels(plt, sums, "ratio", "misses per released job",
                          "Miss ratio over the task sets counted at %s, n beside each point\n%s"
                          % (where, POPULATION_NOTES[population]))
    plotting.save(figure, os.path.join(directory, "missratio.%s" % extension))
    plt.close(figure)


def zero_floor(axis, floor, top):
    """A log axis whose bottom band, marked and labelled 0, holds the values
    that are 0 (drawn at `floor`, below every value that is not): a floor,
    not a value of the axis."""
    import matplotlib.ticker as ticker

    axis.set_yscale("log")
    axis.set_ylim(floor / 1.8, top * 1.5)
    axis.axhspan(floor / 1.8, floor * 1.8, color="0.88", zorder=0, linewidth=0)
    decades = [10.0 ** e for e in range(int(decade_exponent(floor * 1.8)) + 1, int(decade_exponent(top)) + 2)]
    axis.yaxis.set_major_locator(ticker.FixedLocator([floor] + decades))
    axis.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: "0" if v == floor else "%g" % v))
    axis.yaxis.set_minor_locator(ticker.NullLocator())


def decade_exponent(value):
    """The exponent of the power of ten at or below value."""
    import math

    return math.floor(math.log10(value))


def blocking_panel(axis, rows, hs, colours, floor):
    """One policy and period pair: per H the median worst blocking against
    Theta and its interquartile range, 0 on the floor; n in the legend when
    it is the same at every Theta of a curve, else beside each point."""
    import numpy as np

    for index, h in enumerate(hs):
        curve = rows[rows["H"] == h]
        if curve.empty:
            continue
        colour = colours(index / max(1, len(hs) - 1))
        n = curve["n"].to_numpy()
        median, q1, q3 = (curve[c].to_numpy(dtype=float) for c in ("median", "q1", "q3"))
        median, q1, q3 = (np.where(v > 0, v, floor) for v in (median, q1, q3))
        thetas = curve["Theta"].to_numpy(dtype=float)
        same = len(set(n)) == 1
        label = "H %d (n %d)" % (h, n[0]) if same else "H %d" % h
        style = dict(color=colour, linestyle="-", marker=".", label=label)
        draw_curve(axis, thetas, median, n, style)
        solid = n >= FEW
        axis.fill_between(thetas, masked(solid, q1), masked(solid, q3), color=colour, alpha=0.15,
                          linewidth=0)
        if not same:
            for x, y, count in zip(thetas, median, n):
                axis.annotate("%d" % count, (x, y), textcoords="offset points", fontsize=5, xytext=(2, 3),
                              color=colour)


def plot_blocking(plt, statistics, frame, directory, extension, population, left_out):
    table, _ = statistics.blocking(frame, population)
    summary = os.path.join(directory, "blocking.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    by_pair, short = statistics.blocking(frame, population, by_pair=True)
    by_pair_path = os.path.join(directory, "blocking-by-pair.csv")
    by_pair.to_csv(by_pair_path, index=False, float_format="%.6f")
    print("Wrote %s" % by_pair_path)
    left_out.append(short.assign(figure="blocking", where=["H %d" % h for h in short["H"]]))
    quartiles = by_pair[["q1", "median", "q3"]].to_numpy()
    positive = quartiles[quartiles > 0]
    floor = 10.0 ** decade_exponent(positive.min() / 3) if positive.size else 1e-3
    top = by_pair["q3"].max() if positive.size else 1.0
    pairs = sorted(set(by_pair[statistics.PAIR].itertuples(index=False, name=None)))
    figure, axes = plt.subplots(len(pairs), 2, figsize=(12, 4.2 * len(pairs)), sharey=True, squeeze=False,
                                constrained_layout=True)
    hs = sorted(by_pair["H"].unique())
    colours = plt.get_cmap("viridis")
    for row, (tmin, tmax) in zip(axes, pairs):
        for axis, smlp in zip(row, (1, 0)):
            rows = by_pair[(by_pair["SMLP"] == smlp) & (by_pair["Tmin"] == tmin) & (by_pair["Tmax"] == tmax)]
            blocking_panel(axis, rows, hs, colours, floor)
            zero_floor(axis, floor, top)
            axis.set_xlabel("Theta (ms)")
            axis.set_title("%s, %s" % (POLICIES[smlp], pair_name(tmin, tmax)), fontsize=10)
            axis.grid(alpha=0.3, which="major")
            axis.legend(handles=axis.get_legend_handles_labels()[0] + [hollow_handle()], fontsize=7, ncol=2)
        row[0].set_ylabel("worst blocking of a task set (ms)")
    curve = ("each curve over the task sets of its pair with a row at every Theta of its H" if population == "common"
             else "every task set wherever it has a row (n beside each point)")
    figure.suptitle("Worst blocking over the task sets at each H and Theta: median, interquartile range shaded; "
                    "0 on the grey floor\n%s: %s" % ("population " + population, curve), fontsize=10)
    plotting.save(figure, os.path.join(directory, "blocking.%s" % extension))
    plt.close(figure)


def paired_metrics(frame):
    """The values the paired view compares: misses per released job (or
    misses without the job columns) and the worst blocking."""
    misses = ("missratio", "misses per released job") if "jobs" in frame.columns else ("dlmiss", "deadline misses")
    return [misses, ("wpiblock", "worst blocking (ms)")]


PAIRED_INTERVAL = "95% interval: percentile bootstrap over the task sets, 2000 resamples, seed 1"


def paired_point_tables(statistics, frame, arguments, metrics):
    """The paired summaries of the curves' configuration, one per metric,
    written together to paired.csv; and that configuration's description."""
    import pandas

    h, theta, where = chosen_configuration(statistics, frame, arguments)
    if theta == statistics.ALL_THETA:
        theta = statistics.default_configuration(frame)[1]
        where = statistics.describe_configuration(h, theta)
        print("The paired view compares one Theta: %s" % where)
    achieved = not arguments.target and "usum" in frame.columns
    tables = []
    for value, _ in metrics:
        table = statistics.paired_points(frame, h, theta, achieved, value, arguments.population)
        tables.append(table.rename(columns={"x": "utilisation"}).assign(value=value))
    summary = os.path.join(arguments.directory, "paired.csv")
    pandas.concat(tables).to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    return tables, where, utilisation_label(statistics, frame, achieved)


def plot_paired_curves(plt, statistics, frame, extension, arguments):
    """At the configuration of the curves: per M and period pair against
    utilisation, the mean of SMLP 1 minus SMLP 0 with its interval, and
    below it the shares of the task sets where SMLP 1 is better and worse."""
    import pandas

    metrics = paired_metrics(frame)
    tables, where, xlabel = paired_point_tables(statistics, frame, arguments, metrics)
    pairs = sorted({(r.Tmin, r.Tmax) for r in tables[0].itertuples()})
    figure, axes = plt.subplots(2 * len(metrics), len(pairs), figsize=(6.5 * len(pairs), 3.6 * 2 * len(metrics)),
                                squeeze=False, sharex=True, constrained_layout=True)
    for index, ((value, label), table) in enumerate(zip(metrics, tables)):
        mean_row, share_row = axes[2 * index], axes[2 * index + 1]
        curve_row(mean_row, table.assign(SMLP=1), "mean", "low", "high", label_of=lambda _, m: "M %d" % m)
        for axis in mean_row:
            axis.axhline(0, color="0.3", linewidth=0.8)
        mean_row[0].set_ylabel("%s:\nmean of SMLP 1 - SMLP 0" % label)
        # Better drawn as the lines of SMLP 1 (solid), worse as those of SMLP 0 (dashed).
        shares = pandas.concat([table.assign(share=table["better"], SMLP=1),
                                table.assign(share=table["worse"], SMLP=0)])
        curve_row(share_row, shares, "share", marker="^",
                  label_of=lambda smlp, m: "%s, M %d" % ("better" if smlp == 1 else "worse", m))
        share_row[0].set_ylabel("%s:\nshare of sets, SMLP 1\nbetter (solid), worse (dashed)" % label)
        for axis in share_row:
            axis.set_ylim(-0.03, 1.05)
    for axis in axes[:, 0]:  # every panel of a row has the same lines
        axis.legend(handles=axis.get_legend_handles_labels()[0] + [hollow_handle()], fontsize=7)
    for axis in axes[-1]:
        axis.set_xlabel(xlabel)
    figure.suptitle("Paired: SMLP 1 minus SMLP 0 per task set at %s (less is better), n beside each point\n%s; "
                    "%s" % (where, PAIRED_INTERVAL, POPULATION_NOTES[arguments.population]), fontsize=10)
    plotting.save(figure, os.path.join(arguments.directory, "paired.%s" % extension))
    plt.close(figure)


def cells_labelled(hs, thetas):
    """Whether the cells of a paired heatmap are large enough for their n."""
    return len(thetas) <= 20 and len(hs) <= 16


def paired_heatmap_panel(plt, figure, axis, table, label, single, hs, thetas):
    """The mean paired difference over H x Theta, symmetric colours about 0;
    cells whose interval contains 0 (one task set: whose difference is 0)
    carry a ring; n in each cell while the cells are few enough."""
    import matplotlib.colors as colors
    import matplotlib.patches as patches
    import numpy as np

    means = table.pivot_table(index="H", columns="Theta", values="mean").reindex(index=hs, columns=thetas)
    values = means.to_numpy(dtype=float)
    norm, logarithmic = colour_scale(colors, values, np, True)
    colours = plt.get_cmap("RdBu_r").copy()
    colours.set_bad((0, 0, 0, 0))
    axis.add_patch(patches.Rectangle((0, 0), len(thetas), len(hs), zorder=0, **SKIPPED))
    image = axis.pcolormesh(np.arange(len(thetas) + 1), np.arange(len(hs) + 1), np.ma.masked_invalid(values),
                            cmap=colours, norm=norm, zorder=1)
    bar = figure.colorbar(image, ax=axis, label="mean of SMLP 1 - SMLP 0" + (" (symmetric log)" if logarithmic
                                                                              else ""))
    if logarithmic:
        drop_ticks_beside_zero(bar, norm)
    for cell in table.itertuples():
        x, y = thetas.index(cell.Theta) + 0.5, hs.index(cell.H) + 0.5
        zero = cell.mean == 0 if single else (cell.low <= 0 <= cell.high or not np.isfinite(cell.low))
        if zero:
            axis.plot(x, y, marker="o", markersize=7, markerfacecolor="none", markeredgecolor="0.15",
                      markeredgewidth=0.8, zorder=2)
        if not single and cells_labelled(hs, thetas):
            dark = np.isfinite(cell.mean) and abs(norm(cell.mean) - 0.5) > 0.3
            axis.text(x, y - 0.4, "%d" % cell.n, ha="center", va="bottom", fontsize=6,
                      color="white" if dark else "0.15", zorder=3)
    thinned_ticks(axis, ["%g" % t for t in thetas], np, "x")
    thinned_ticks(axis, [str(h) for h in hs], np, "y", most=16)
    axis.set_xlim(0, len(thetas))
    axis.set_ylim(0, len(hs))
    axis.set_xlabel("Theta (ms)")
    axis.set_ylabel("H (SMs)")
    axis.set_title(label, fontsize=10)


def print_configuration_shares(table, value):
    """For one task set: at how many configurations SMLP 1 is better, equal, worse."""
    counts = [int((table[c] == 1).sum()) for c in ("better", "equal", "worse")]
    print("%s: SMLP 1 - SMLP 0 better (less) at %d of %d configurations, equal at %d, worse at %d"
          % (value, counts[0], len(table), counts[1], counts[2]))


def plot_paired_heatmap(plt, statistics, frame, directory, extension, population, left_out=None):
    """Heatmaps of the paired mean per metric (columns) and period pair
    (rows); an -s file (one task set) gives its differences as they are."""
    import matplotlib.lines as mlines
    import matplotlib.patches as patches
    import pandas

    single = left_out is None
    metrics = paired_metrics(frame)
    tables = []
    for value, _ in metrics:
        if single:
            table = statistics.stats.paired(frame, value, by=["Tmin", "Tmax", "H", "Theta"], population="each")
            print_configuration_shares(table, value)
        else:
            table, short = statistics.paired_cells(frame, value, population)
            if value == metrics[0][0]:
                left_out.append(short.assign(figure="paired-heatmap", where=["Theta %g ms" % t
                                                                             for t in short["Theta"]]))
        tables.append(table.assign(value=value))
    summary = os.path.join(directory, "paired-heatmap.csv")
    pandas.concat(tables).to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    pairs = sorted(set(frame[["Tmin", "Tmax"]].itertuples(index=False, name=None)))
    hs, thetas = sorted(frame["H"].unique()), sorted(frame["Theta"].unique())
    figure, axes = plt.subplots(len(pairs), len(metrics), figsize=(6.5 * len(metrics), 4.6 * len(pairs)),
                                squeeze=False, constrained_layout=True)
    for row, pair in zip(axes, pairs):
        for axis, (value, label), table in zip(row, metrics, tables):
            in_pair = table[(table["Tmin"] == pair[0]) & (table["Tmax"] == pair[1])]
            title = label if single else "%s, %s" % (label, pair_name(*pair))
            paired_heatmap_panel(plt, figure, axis, in_pair, title, single, hs, thetas)
    ring = "SMLP 1 = SMLP 0" if single else "95% interval contains 0"
    handles = [mlines.Line2D([], [], linestyle="none", marker="o", markerfacecolor="none", markeredgecolor="0.15",
                             label=ring),
               patches.Patch(label="skipped: Theta shorter than the longest critical section of that H" +
                             ("" if single else " (no task set counted)"), **SKIPPED)]
    figure.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, -0.06 / len(pairs)), ncol=2,
                  fontsize=8, frameon=False)
    if single:
        title = "Paired: SMLP 1 minus SMLP 0 at each H and Theta (less is better); one task set, each cell one pair " \
                "of runs, so no interval"
    else:
        shown = cells_labelled(hs, thetas)
        where = "in each cell" if shown else "of each cell in paired-heatmap.csv"
        population_note = ("population common: in each column the task sets of its pair with a row at every H "
                           "of its Theta" if population == "common" else POPULATION_NOTES[population])
        title = ("Paired: mean of SMLP 1 minus SMLP 0 over the task sets (less is better), n %s\n%s; %s"
                 % (where, PAIRED_INTERVAL, population_note))
    figure.suptitle(title, fontsize=10)
    plotting.save(figure, os.path.join(directory, "paired-heatmap.%s" % extension))
    plt.close(figure)


def write_left_out(statistics, left_out, directory):
    """Prints how many task sets each figure leaves out where, and writes
    them all, one line per set and figure with the reason, beside the
    figures."""
    import pandas

    columns = ["figure", "where"] + statistics.SET + ["reason"]
    table = pandas.concat([t[columns] for t in left_out], ignore_index=True) if left_out else \
        pandas.DataFrame(columns=columns)
    path = os.path.join(directory, "left-out.csv")
    table.to_csv(path, index=False, float_format="%g")
    for (figure, where), rows in table.groupby(["figure", "where"], sort=False):
        reasons = rows["reason"].value_counts()
        shown = "; ".join("%d %s" % (count, reason) for reason, count in reasons.head(3).items())
        more = "; %d other reasons" % (len(reasons) - 3) if len(reasons) > 3 else ""
        print("%s: %d task sets left out at %s (%s%s)" % (figure, len(rows), where, shown, more))
    print("Wrote %s" % path)


def plot_batch(plt, frame, directory, extension, arguments):
    import batch_statistics as statistics

    left_out = []
    if not arguments.paired:
        plot_schedulability(plt, statistics, frame, directory, extension, arguments, left_out)
        plot_blocking(plt, statistics, frame, directory, extension, arguments.population, left_out)
    plot_paired_curves(plt, statistics, frame, extension, arguments)
    plot_paired_heatmap(plt, statistics, frame, directory, extension, arguments.population, left_out)
    write_left_out(statistics, left_out, directory)


def theta_value(text):
    return text if text == "all" else float(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("-o", dest="directory", required=True, help="folder for the figures (made if missing)")
    parser.add_argument("--format", choices=["png", "svg", "pdf"], default="png")
    parser.add_argument("--H", type=int, help="-a: the H of the curves against utilisation (default: the largest)")
    parser.add_argument("--theta", type=theta_value,
                        help="-a: their Theta in ms, or 'all': no miss at any admissible Theta of that H "
                             "(default: the longest)")
    parser.add_argument("--target", action="store_true",
                        help="-a: plot against the target u, not the achieved usum (-jobs 1)")
    parser.add_argument("--population", choices=["common", "each"], default="common",
                        help="-a: count a task set at a point only with rows at every configuration the figure "
                             "compares (common, the default), or wherever it has a row (each)")
    parser.add_argument("--paired", action="store_true",
                        help="only the paired view: SMLP 1 minus SMLP 0 per task set and configuration")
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
        plot_sweep(plt, np, frame, arguments.directory, arguments.format, arguments.paired)
    else:
        plot_batch(plt, frame, arguments.directory, arguments.format, arguments)


if __name__ == "__main__":
    main()

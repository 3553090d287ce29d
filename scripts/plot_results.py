#!/usr/bin/python3
"""Plots a results file of `smsweep -s` or `smsweep -a`.

Usage: scripts/plot_results.py RESULTS.csv -o DIR [--format png|svg|pdf]
                               [--size column|page|screen]
                               [--H H] [--theta MS|all] [--target]
                               [--population common|each] [--paired]
                               [--analysis FILE] [--program SMSWEEP]

The SM policies are those of the file, named and ordered as `smsweep
--kinds` of the program (--program, else $SMSWEEP, else smsweep on the
PATH) gives them; without one, by their SMLP values, in descending order
(scripts/kinds.py). Every policy has its panel or line; the differences are
those of the first two (SMLP 1 - SMLP 0).

A file of -s (Tmin and Tmax are -1) gives heatmaps over H x Theta of dlmiss
and of wpiblock for each policy (SMLP 1, SMLP 0, ...) and the difference of
the first two (1 - 0); a cell
whose Theta was skipped for that H (shorter than the longest critical section
drawn) is hatched grey, apart from every colour 0 can take. Values are drawn
in classes (scripts/plotting.py: 0, 1, 2, 3-4, ... for misses, 1-2-5 steps
otherwise), 0 white, the difference on a diverging scale centred on 0; at
most ten Theta labels are written, however many columns there are. The
paired heatmap rings the cells where both policies give the same value.

A file of -a gives, at one configuration (--H and --theta; by default the
largest H and Theta of the file), the share of task sets with no deadline
miss, per policy, M and period pair, against the achieved utilisation usum
(the columns of -jobs 1; --target, or a file without them, uses the target
u), each point with its n and a 95% Wilson interval; --theta all counts a
task set as without a miss when it has none at any admissible Theta of that
H. Each task set weighs the same; schedulable.csv holds the table, which is
also printed. The worst blocking is drawn as its median and interquartile
range over the task sets at every H and Theta, per period pair, on a log
axis with its zeros on a shaded band, with blocking.csv (both pairs) and
blocking-by-pair.csv beside it. With the columns of -jobs 1, miss ratios
(misses per released job) are plotted as well, each point with its n and a
95% bootstrap interval over its task sets. The paired view (--paired draws
it alone) gives per task set SMLP 1 minus SMLP 0 of the misses (per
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
standard output and written to left-out.csv. --size gives the width at
print (a paper's column or page, or the screen); every figure takes the
style of scripts/plotting.py, has one legend, in a row under its panels
(which keep the figure's width), and short titles and axis labels (words
and units), the configuration, bins and populations in the caption line. With the analysis file of the batch
(-analysisFile), given with --analysis or found beside the results as
NAME.analysis.csv for NAME.csv, analysis.csv and the figure beside it hold,
per M and period pair, each test's share of accepted sets next to the
simulated share of sets without a miss (per policy) at the same
configuration and against the same bins, on the same population: the task
sets with a row at the configuration and in the analysis file. Prints where
it wrote each file.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kinds  # noqa: E402
import plotting  # noqa: E402

# The columns the figures read, checked when the program cannot name the
# columns every results file has.
READ_COLUMNS = ["TS", "n", "u", "Tmin", "Tmax", "M", "H", "Theta", "SMLP", "wpiblock", "dlmiss"]
# The file's SM policies, SMLP value to name, in the program's order (kinds.py);
# set by main.
POLICIES = {}
# A policy's line, by its place in POLICIES.
POLICY_LINES = ["-", "--", ":", "-."]


def policy_rank(smlp):
    """The place of the policy of value `smlp` in POLICIES."""
    return list(POLICIES).index(smlp)


def policy_line(smlp):
    return POLICY_LINES[policy_rank(smlp) % len(POLICY_LINES)]


def policy_note():
    """The names of the policies, for captions; which line each has when there are lines."""
    return "; ".join(POLICIES.values())


def first_two():
    """The two policies whose difference the figures show: the program's first two."""
    return list(POLICIES)[:2]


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
    """Each policy (SMLP 1, SMLP 0, ...) and the difference of the first two over H x Theta, in classes
    (plotting.class_scale): counts get classes 0, 1, 2, 3-4, 5-9, ...; other
    values steps of 1-2-5 a decade; 0 is white; the difference is on a
    diverging scale centred on 0."""
    import matplotlib.patches as patches

    hs = sorted(frame["H"].unique())
    thetas = sorted(frame["Theta"].unique())
    grids = {}
    for smlp in POLICIES:
        grids[smlp] = grid(frame[frame["SMLP"] == smlp], value).reindex(index=hs, columns=thetas)
    panels = [(grids[smlp], name, False) for smlp, name in POLICIES.items()]
    if len(POLICIES) >= 2:
        one, other = first_two()
        panels.append((grids[one] - grids[other], "difference, SMLP %d \u2212 SMLP %d" % (one, other), True))
    figure, axes = plotting.panels(plt, len(panels), (15 * len(panels) / 3, 4.6), 2.1)
    counts = value == "dlmiss"
    both = np.concatenate([grids[s].to_numpy(dtype=float).ravel() for s in POLICIES])
    # Cell edges only while the cells are wide enough for them not to hide the colours.
    # Grey edges, so that a cell of 0 (white) still reads as a cell.
    edges = dict(edgecolors="0.7", linewidth=0.3) if len(thetas) <= 30 else {}
    for axis, (data, title, diverging) in zip(axes, panels):
        values = data.to_numpy(dtype=float)
        # The policies share one scale; the difference has its own.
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


def masked(mask, values):
    """values where mask holds, NaN elsewhere (a line breaks at NaN)."""
    out = values.astype(float).copy()
    out[~mask] = float("nan")
    return out


def draw_curve(axis, x, y, n, style, error=None):
    """The points (x, y), each resting on n task sets: filled and joined by
    its line where n >= FEW, hollow and on their own below; `error` (lower
    and upper lengths) as bars on all."""
    solid = n >= FEW
    if error is not None:
        axis.errorbar(x, y, yerr=error, fmt="none", ecolor=style["color"], capsize=1.5, elinewidth=0.6)
    axis.plot(x, masked(solid, y), **style)
    hollow = dict(style, linestyle="none", markerfacecolor="white", label=None)
    axis.plot(x[~solid], y[~solid], **hollow)


HOLLOW_NOTE = "hollow: fewer than %d task sets, not joined" % FEW


def hollow_handle():
    import matplotlib.lines as mlines

    return mlines.Line2D([], [], linestyle="none", marker="o", markerfacecolor="white", markeredgecolor="0.3",
                         label="n < %d" % FEW)


def policy_label(smlp, m):
    return "SMLP %d, M %d" % (smlp, m)


def curve_row(axes, table, value, low=None, high=None, label_of=policy_label, line_of=None):
    """In each axis, one per period pair, a line per value of SMLP and M
    against utilisation (a colour and marker per M, a line per policy:
    policy_line, solid for SMLP 1, dashed for SMLP 0, unless line_of gives
    another; label_of names them), with the interval [low, high] as
    error bars. Returns per axis the n labels to place (once where both
    lines have the same n) and the bars they must keep clear of."""
    import numpy

    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    cores = sorted(table["M"].unique())
    xs = sorted(table["utilisation"].unique())
    spacing = min([b - a for a, b in zip(xs, xs[1:])] or [1.0])
    lines = len(cores) * table["SMLP"].nunique()
    line_of = line_of or policy_line
    rank = policy_rank if line_of is policy_line else (lambda smlp: -smlp)
    labels = {axis: {} for axis in axes}
    bars = {axis: [] for axis in axes}
    for axis, (tmin, tmax) in zip(axes, pairs):
        in_pair = table[(table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        groups = sorted(in_pair.groupby(["SMLP", "M"]), key=lambda g: (rank(g[0][0]), g[0][1]))
        for line, ((smlp, m), rows) in enumerate(groups):
            rows = rows[rows["n"] > 0]
            # The lines are moved apart a little, so that their intervals and
            # the lines at 0 do not hide each other.
            dodge = (line - (lines - 1) / 2) * 0.06 * spacing
            x, y = rows["utilisation"].to_numpy() + dodge, rows[value].to_numpy(dtype=float)
            style = plotting.series_style(cores.index(m), line_of(smlp))
            style.update(markersize=3.5, label=label_of(smlp, m))
            error = None
            if low is not None:
                lower, upper = rows[low].to_numpy(dtype=float), rows[high].to_numpy(dtype=float)
                # No interval (fewer than 2 sets) draws no bar.
                error = numpy.nan_to_num(numpy.array([y - lower, upper - y])).clip(min=0)
                bars[axis] += [bar for bar in zip(x, lower, upper) if numpy.isfinite(bar[1])]
            draw_curve(axis, x, y, rows["n"].to_numpy(), style, error)
            for xi, yi, ui, ni in zip(x, y, rows["utilisation"], rows["n"]):
                if numpy.isfinite(yi):
                    labels[axis].setdefault((m, ui, ni, round(yi, 12)), (xi, yi, "%d" % ni, style["color"]))
        axis.set_title(pair_name(tmin, tmax))
        axis.grid(alpha=0.3)
        utilisation_ticks(axis)
    return labels, bars


def utilisation_ticks(axis):
    """Ticks of the utilisation axis: at least three labelled, however narrow."""
    import matplotlib.ticker as ticker

    axis.xaxis.set_major_locator(ticker.MaxNLocator(nbins=6, steps=[1, 2, 2.5, 5, 10], min_n_ticks=3))


def place_row_labels(figure, labels, bars):
    for axis in labels:
        plotting.place_labels(figure, axis, list(labels[axis].values()), bars[axis])


def curve_labels(table, label_of=policy_label):
    """The legend's texts of curve_row's lines over `table`, and the hollow mark's."""
    keys = sorted({(r.SMLP, r.M) for r in table.itertuples()}, key=lambda k: (policy_rank(k[0]), k[1]))
    return [label_of(smlp, m) for smlp, m in keys] + [hollow_handle().get_label()]


def curve_panels(plt, table, value, ylabel, caption, low=None, high=None, ylim=None):
    """One panel per period pair of curve_row, each point's n beside it,
    placed where it overlaps no other label or point; one legend under the
    panels."""
    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    figure, axes, key = grid_figure(plt, 1, len(pairs), screen=(6.5, 4.6), paper_height=2.3,
                                    legend=curve_labels(table), sharey=True)
    axes = list(axes.ravel())
    labels, bars = curve_row(axes, table, value, low, high)
    for axis in axes:
        axis.set_xlabel(table.attrs["xlabel"])
        if ylim:
            axis.set_ylim(*ylim)
    for axis in axes if plotting.SIZE == "column" else axes[:1]:
        axis.set_ylabel(ylabel)
    plotting.legend_below(figure, key, axes[-1].get_legend_handles_labels()[0] + [hollow_handle()])
    plotting.caption(figure, "%s; %s; %s" % (caption, policy_note(), HOLLOW_NOTE))
    place_row_labels(figure, labels, bars)
    return figure


def grid_figure(plt, rows, columns, screen=(6.5, 3.6), paper_height=2.1, legend=(), **options):
    """A figure of rows x columns panels, as plotting.panels lays out a row:
    `screen` is a panel's size on the screen; on a page the figure is the
    page wide, each row paper_height inches high; in a column every panel
    is the column wide, one above the other in the order of the rows. With
    `legend` (the texts of its entries), a key under the panels, as high as
    that legend needs across the figure's width. Returns the figure, the
    axes as a rows x columns array and the key (None without a legend)."""
    size = plotting.SIZE
    if size == "column":
        shape, width, height = (rows * columns, 1), plotting.WIDTHS["column"], paper_height
    else:
        shape = (rows, columns)
        width = screen[0] * columns if size == "screen" else plotting.WIDTHS[size]
        height = screen[1] if size == "screen" else paper_height
    lines = plotting.legend_lines(legend, width) if legend else 0
    figure, axes, key = plotting.figure_grid(plt, *shape, width, height, lines, **options)
    return figure, axes.reshape(rows, columns), key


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
        print("plot_results: no rows at %s" % where, file=sys.stderr)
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
    """The utilisation axis's label, and the note on its bins for the caption."""
    if achieved:
        width, _ = statistics.utilisation_bins(frame)
        return "achieved utilisation U / M", "achieved utilisation U / M in bins of %g" % width
    return "target utilisation U / M", "target utilisation U / M of the generator"


def plot_schedulability(plt, statistics, frame, directory, extension, arguments, left_out):
    h, theta, where = chosen_configuration(statistics, frame, arguments)
    achieved = not arguments.target and "usum" in frame.columns
    if not arguments.target and not achieved:
        print("No usum column (run -a with -jobs 1): plotted against the target utilisation u")
    table = statistics.schedulability(frame, h, theta, achieved, arguments.population)
    table.attrs["xlabel"], bins = utilisation_label(statistics, frame, achieved)
    every_theta = theta == statistics.ALL_THETA and arguments.population == "common"
    note = print_skipped(statistics, table, where, achieved, every_theta)
    left_out.append(statistics.left_out_at(frame, h, theta, arguments.population).assign(
        figure="schedulable", where=where))
    summary = os.path.join(directory, "schedulable.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["SMLP", "M", "Tmin", "Tmax", "utilisation", "n", "no_miss", "share",
                                          "wilson_low", "wilson_high", "skipped"]), end="")
    caption = "%s%s; %s; 95%% Wilson intervals; beside each point n, the task sets counted there%s; %s" % (
        where, default_note(arguments), bins, note, POPULATION_NOTES[arguments.population])
    figure = curve_panels(plt, table, "share", "share with no miss", caption, "wilson_low",
                          "wilson_high", ylim=(-0.03, 1.05))
    plotting.save(figure, os.path.join(directory, "schedulable.%s" % extension))
    plt.close(figure)
    if "jobs" in frame.columns:
        plot_miss_ratio(plt, statistics, frame, directory, extension, (h, theta, where, achieved),
                        (table.attrs["xlabel"], bins), arguments.population)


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


def plot_miss_ratio(plt, statistics, frame, directory, extension, configuration, xlabel, population):
    """Misses per released job over the task sets counted at the configuration."""
    h, theta, where, achieved = configuration
    sets = statistics.task_sets(frame, achieved)[statistics.SET + ["SMLP", "x"]]
    rows, _ = statistics.stats.fixed_population(statistics.rows_at(frame, h, theta), population, statistics.PAIR)
    rows = rows.merge(sets, on=statistics.SET + ["SMLP"])
    keys = ["SMLP", "M", "Tmin", "Tmax", "x"]
    per_set = rows.groupby(keys + ["u", "TS"])[["dlmiss", "jobs"]].sum().reset_index()
    lines = []
    for key, group in per_set.groupby(keys, sort=True):
        ratio, low, high = ratio_interval(group["dlmiss"].to_numpy(), group["jobs"].to_numpy())
        lines.append(dict(zip(keys, key), n=len(group), ratio=ratio, low=low, high=high))
    sums = pandas_frame(lines).rename(columns={"x": "utilisation"})
    sums.attrs["xlabel"], bins = xlabel
    figure = curve_panels(plt, sums, "ratio", "misses per job",
                          "%s; %s; misses per released job over the jobs of the n task sets counted there, 95%% "
                          "bootstrap intervals over the task sets (%d resamples); %s"
                          % (where, bins, RESAMPLES, POPULATION_NOTES[population]), "low", "high")
    plotting.save(figure, os.path.join(directory, "missratio.%s" % extension))
    plt.close(figure)


def blocking_panel(axis, rows, hs, spacing, zero, legend_n):
    """One policy and period pair: per H the median worst blocking against
    Theta with bars from the first to the third quartile, a 0 drawn at
    `zero` (on the floor band). n is in the legend for the H of `legend_n`
    (the same n in every panel); else the labels to place are returned:
    one beside a curve's first point when its n is the same at every Theta,
    one beside each point when not."""
    labels = []
    for index, h in enumerate(hs):
        curve = rows[rows["H"] == h]
        if curve.empty:
            continue
        n = curve["n"].to_numpy()
        median, q1, q3 = (curve[c].where(curve[c] > 0, zero).to_numpy(dtype=float) for c in ("median", "q1", "q3"))
        # Each H is moved a little along Theta, so that the bars of the quartiles stay apart.
        x = curve["Theta"].to_numpy(dtype=float) + (index - (len(hs) - 1) / 2) * 0.1 * spacing
        style = plotting.series_style(index)
        style.update(markersize=3, label=blocking_label(h, legend_n))
        draw_curve(axis, x, median, n, style, [median - q1, q3 - median])
        if h not in legend_n:
            shown = 1 if len(set(n)) == 1 else len(n)
            labels += [(xi, yi, "%d" % ni, style["color"]) for xi, yi, ni in list(zip(x, median, n))[:shown]]
    return labels


def blocking_label(h, legend_n):
    return "H %d (n %d)" % (h, legend_n[h]) if h in legend_n else "H %d" % h


def write_blocking_tables(statistics, frame, directory, population, left_out):
    """blocking.csv (both pairs) and blocking-by-pair.csv, the table drawn;
    returns the latter."""
    table, _ = statistics.blocking(frame, population)
    by_pair, short = statistics.blocking(frame, population, by_pair=True)
    for name, data in (("blocking.csv", table), ("blocking-by-pair.csv", by_pair)):
        data.to_csv(os.path.join(directory, name), index=False, float_format="%.6f")
        print("Wrote %s" % os.path.join(directory, name))
    left_out.append(short.assign(figure="blocking", where=["H %d" % h for h in short["H"]]))
    return by_pair


def plot_blocking(plt, statistics, frame, directory, extension, population, left_out):
    """The worst blocking per period pair (rows) and policy (columns, in POLICIES order)."""
    import numpy as np

    by_pair = write_blocking_tables(statistics, frame, directory, population, left_out)
    pairs = sorted(set(by_pair[statistics.PAIR].itertuples(index=False, name=None)))
    hs = sorted(by_pair["H"].unique())
    # The n of an H goes into the one legend when every panel has it.
    legend_n = {h: int(rows["n"].iloc[0]) for h, rows in by_pair.groupby("H") if rows["n"].nunique() == 1}
    legend = [blocking_label(h, legend_n) for h in hs] + [hollow_handle().get_label()]
    figure, axes, key = grid_figure(plt, len(pairs), len(POLICIES), screen=(6, 4.2), paper_height=2.3,
                                    legend=legend, sharey=True)
    thetas = sorted(by_pair["Theta"].unique())
    spacing = min([b - a for a, b in zip(thetas, thetas[1:])] or [1.0])
    # Zeros on a shaded band under the smallest positive quartile.
    floor = plotting.log_floor(by_pair[["q1", "median", "q3"]].to_numpy().ravel(), np)
    labels = {}
    for row, (tmin, tmax) in zip(axes, pairs):
        for axis, smlp in zip(row, POLICIES):
            axis.set_yscale("log")
            rows = by_pair[(by_pair["SMLP"] == smlp) & (by_pair["Tmin"] == tmin) & (by_pair["Tmax"] == tmax)]
            labels[axis] = blocking_panel(axis, rows, hs, spacing, floor[2], legend_n)
            axis.set_xlabel(THETA)
            axis.set_title("SMLP %d, %s" % (smlp, pair_name(tmin, tmax)))
            axis.grid(alpha=0.3)
        for axis in row if plotting.SIZE == "column" else row[:1]:
            axis.set_ylabel("worst blocking (ms)")
    handles = {}
    for axis in axes.ravel():
        handles.update((h.get_label(), h) for h in axis.get_legend_handles_labels()[0])
    plotting.legend_below(figure, key, [handles[t] for t in legend[:-1] if t in handles] + [hollow_handle()])
    for axis in axes.ravel():
        plotting.mark_floor(axis, floor)
    curves = ("each curve over the task sets of its pair with a row at every \u0398 of its H" if population == "common"
              else "every task set wherever it has a row")
    plotting.caption(figure, "median of the worst blocking of the task sets at each H and \u0398, bars from the "
                             "first to the third quartile; 0 on the shaded band; n in the legend when the same in "
                             "every panel, else beside a curve's first point (or each point where it varies); "
                             "%s; %s; population %s: %s" % (policy_note(), HOLLOW_NOTE, population, curves))
    for axis, texts in labels.items():
        plotting.place_labels(figure, axis, texts)
    plotting.save(figure, os.path.join(directory, "blocking.%s" % extension))
    plt.close(figure)


def analysis_path(arguments):
    """The analysis file given, or the one beside the results; None without."""
    if arguments.analysis is not None:
        return arguments.analysis
    stem, extension = os.path.splitext(arguments.results)
    beside = stem + ".analysis" + extension
    return beside if os.path.exists(beside) else None


def plot_analysis(plt, pandas, statistics, frame, directory, extension, arguments):
    """Each test's share of accepted sets beside the simulated share."""
    path = analysis_path(arguments)
    if path is None:
        return
    try:
        analysis = pandas.read_csv(path)
    except (OSError, ValueError) as error:
        print("plot_results: cannot read %s: %s" % (path, error), file=sys.stderr)
        sys.exit(2)
    if any(c not in analysis.columns for c in statistics.SET):
        print("plot_results: %s is not an analysis file" % path, file=sys.stderr)
        sys.exit(2)
    h, theta, where = chosen_configuration(statistics, frame, arguments)
    achieved = not arguments.target and "usum" in frame.columns
    table = statistics.analysis_shares(frame, analysis, h, theta, achieved)
    summary = os.path.join(directory, "analysis.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["M", "Tmin", "Tmax", "utilisation", "curve", "n", "share"]), end="")
    panels = sorted({(r.M, r.Tmin, r.Tmax) for r in table.itertuples()})
    curves = list(dict.fromkeys(table["curve"]))
    # The simulated curves first, in the order of the policies; then the tests.
    simulated = sorted((c for c in curves if c.startswith("simulated")),
                       key=lambda c: policy_rank(int(c.rsplit(" ", 1)[1])))
    curves = simulated + [c for c in curves if not c.startswith("simulated")]
    xlabel, bins = utilisation_label(statistics, frame, achieved)
    figure, axes, key = grid_figure(plt, 1, len(panels), screen=(5, 4.4), paper_height=2.3, legend=curves,
                                    sharey=True)
    axes = list(axes.ravel())
    for axis, (m, tmin, tmax) in zip(axes, panels):
        panel = table[(table["M"] == m) & (table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        for index, curve in enumerate(curves):
            rows = panel[panel["curve"] == curve]
            if curve.startswith("simulated"):
                style = dict(color="k", marker="o", linestyle=policy_line(int(curve.rsplit(" ", 1)[1])))
            else:
                style = plotting.series_style(index)
            y = rows["share"].to_numpy()
            error = [y - rows["wilson_low"].to_numpy(), rows["wilson_high"].to_numpy() - y]
            axis.errorbar(rows["utilisation"], y, yerr=error, capsize=2, elinewidth=0.7, markersize=3.5,
                          label=curve, **style)
        # n in a band above 1, clear of the points and bars.
        for row in panel.drop_duplicates("utilisation").itertuples():
            axis.annotate("%d" % row.n, (row.utilisation, 1.06), fontsize=plotting.SMALLEST_PT, ha="center",
                          va="bottom")
        axis.set_title("M %d, %s" % (m, pair_name(tmin, tmax)))
        axis.set_xlabel(xlabel)
        axis.set_ylim(-0.03, 1.2)
        axis.set_yticks([0, 0.25, 0.5, 0.75, 1])
        utilisation_ticks(axis)
    for axis in axes if plotting.SIZE == "column" else axes[:1]:
        axis.set_ylabel("share of task sets")
    plotting.legend_below(figure, key, axes[0].get_legend_handles_labels()[0])
    plotting.caption(figure, "Sets accepted by each global-EDF test (CPU demand only: the lock-free baseline) "
                             "and sets without a miss in simulation at %s, on the same sets; %s; 95%% Wilson "
                             "intervals, n on top" % (where, bins))
    plotting.save(figure, os.path.join(directory, "analysis.%s" % extension))
    plt.close(figure)


def paired_metrics(frame):
    """The values the paired view compares: misses per released job (or
    misses without the job columns) and the worst blocking."""
    misses = ("missratio", "misses per released job") if "jobs" in frame.columns else ("dlmiss", "deadline misses")
    return [misses, ("wpiblock", "worst blocking (ms)")]


# What a paired panel's title names and the unit of its differences.
PAIRED_UNITS = {"missratio": ("misses per job", "misses per job"), "dlmiss": ("misses", "misses"),
                "wpiblock": ("worst blocking", "ms")}


def paired_handles(cores):
    """The paired view's legend: a colour and marker per M, solid better and dashed worse."""
    import matplotlib.lines as mlines

    handles = []
    for index, m in enumerate(cores):
        style = plotting.series_style(index, "-")
        handles.append(mlines.Line2D([], [], color=style["color"], marker=style["marker"], markersize=3.5,
                                     label="M %d" % m))
    for name, line in (("better", "-"), ("worse", "--")):
        handles.append(mlines.Line2D([], [], color="0.3", linestyle=line, label=name))
    return handles + [hollow_handle()]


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


def better_or_worse_line(smlp):
    """The paired view's lines: solid for better (drawn as SMLP 1), dashed for worse (SMLP 0)."""
    return "-" if smlp == 1 else "--"


def plot_paired_curves(plt, statistics, frame, extension, arguments):
    """At the configuration of the curves: per M and period pair against
    utilisation, the mean of SMLP 1 minus SMLP 0 with its interval, and
    below it the shares of the task sets where SMLP 1 is better and worse."""
    import pandas

    metrics = paired_metrics(frame)
    tables, where, (xlabel, bins) = paired_point_tables(statistics, frame, arguments, metrics)
    pairs = sorted({(r.Tmin, r.Tmax) for r in tables[0].itertuples()})
    handles = paired_handles(sorted(tables[0]["M"].unique()))
    figure, axes, key = grid_figure(plt, 2 * len(metrics), len(pairs), screen=(6.5, 3.4), paper_height=1.9,
                                    legend=[h.get_label() for h in handles], sharex=True)
    placed = []
    column = plotting.SIZE == "column"
    for index, ((value, _), table) in enumerate(zip(metrics, tables)):
        mean_row, share_row = axes[2 * index], axes[2 * index + 1]
        name, unit = PAIRED_UNITS[value]
        placed.append(curve_row(mean_row, table.assign(SMLP=1), "mean", "low", "high",
                                label_of=lambda _, m: "M %d" % m, line_of=better_or_worse_line))
        for axis in mean_row:
            axis.axhline(0, color="0.3", linewidth=0.6)
        # Better drawn as the lines of SMLP 1 (solid), worse as those of SMLP 0 (dashed).
        shares = pandas.concat([table.assign(share=table["better"], SMLP=1),
                                table.assign(share=table["worse"], SMLP=0)])
        placed.append(curve_row(share_row, shares, "share",
                                label_of=lambda smlp, m: "%s, M %d" % ("better" if smlp == 1 else "worse", m),
                                line_of=better_or_worse_line))
        for axis, (tmin, tmax) in zip(list(mean_row) + list(share_row), pairs + pairs):
            axis.set_title("%s, %s" % (name, pair_name(tmin, tmax)))
        for axis in share_row:
            axis.set_ylim(-0.03, 1.05)
        for axis in mean_row if column else mean_row[:1]:
            axis.set_ylabel("SMLP 1 \u2212 SMLP 0\n(%s)" % unit)
        for axis in share_row if column else share_row[:1]:
            axis.set_ylabel("share of task sets:\nbetter, worse")
    plotting.legend_below(figure, key, handles)
    for axis in axes[-1]:
        axis.set_xlabel(xlabel)
    plotting.caption(figure, "SMLP 1 \u2212 SMLP 0 per task set at %s (less is better): the mean, and the shares of "
                     "the task sets where SMLP 1 is better (solid) and worse (dashed); n beside each point; %s; "
                     "%s; %s; %s; %s" % (where, bins, PAIRED_INTERVAL, policy_note(), HOLLOW_NOTE,
                                         POPULATION_NOTES[arguments.population]))
    for labels, bars in placed:
        place_row_labels(figure, labels, bars)
    plotting.save(figure, os.path.join(arguments.directory, "paired.%s" % extension))
    plt.close(figure)


def cells_labelled(hs, thetas):
    """Whether the cells of a paired heatmap are large enough for their n
    in the smallest type."""
    most = 20 if plotting.SIZE == "screen" else 10
    return len(thetas) <= most and len(hs) <= 16


def paired_heatmap_panel(plt, figure, axis, table, label, single, hs, thetas):
    """The mean paired difference over H x Theta in classes on a diverging
    scale centred on 0 (plotting.class_scale); cells whose interval contains
    0 (one task set: whose difference is 0) carry a ring; n in each cell
    while the cells are large enough."""
    import matplotlib.colors as colors
    import matplotlib.patches as patches
    import numpy as np

    means = table.pivot_table(index="H", columns="Theta", values="mean").reindex(index=hs, columns=thetas)
    values = means.to_numpy(dtype=float)
    scale = plotting.class_scale(values, False, True, np)
    classes = plotting.classes(values, scale["edges"], np)
    colours = scale["cmap"].copy()
    colours.set_bad((0, 0, 0, 0))  # skipped cells show the hatched background
    axis.add_patch(patches.Rectangle((0, 0), len(thetas), len(hs), zorder=0, **SKIPPED))
    edges = dict(edgecolors="0.7", linewidth=0.3) if len(thetas) <= 30 else {}
    image = axis.pcolormesh(np.arange(len(thetas) + 1), np.arange(len(hs) + 1), np.ma.masked_invalid(classes),
                            cmap=colours, norm=scale["norm"], zorder=1, **edges)
    bar = figure.colorbar(image, ax=axis, label="SMLP 1 \u2212 SMLP 0", ticks=scale["ticks"], fraction=0.08,
                          pad=0.02)
    bar.ax.set_yticklabels(scale["labels"])
    bar.ax.tick_params(length=0)
    for cell in table.itertuples():
        column, row = thetas.index(cell.Theta), hs.index(cell.H)
        zero = cell.mean == 0 if single else (cell.low <= 0 <= cell.high or not np.isfinite(cell.low))
        ink = plotting.text_colour(colors.to_hex(colours(scale["norm"](classes[row, column]))))
        if zero:
            axis.plot(column + 0.5, row + 0.5, marker="o", markersize=6, markerfacecolor="none", markeredgecolor=ink,
                      markeredgewidth=0.7, zorder=2)
        if not single and cells_labelled(hs, thetas):
            axis.text(column + 0.5, row + 0.08, "%d" % cell.n, ha="center", va="bottom",
                      fontsize=plotting.SMALLEST_PT, color=ink, zorder=3)
    thinned_ticks(axis, ["%g" % t for t in thetas], np, "x")
    thinned_ticks(axis, [str(h) for h in hs], np, "y", most=16)
    axis.set_xlim(0, len(thetas))
    axis.set_ylim(0, len(hs))
    axis.set_xlabel(THETA)
    axis.set_ylabel(H_SMS)
    axis.set_title(label)


def print_configuration_shares(table, value):
    """For one task set: at how many configurations SMLP 1 is better, equal, worse."""
    counts = [int((table[c] == 1).sum()) for c in ("better", "equal", "worse")]
    print("%s: SMLP 1 - SMLP 0 better (less) at %d of %d configurations, equal at %d, worse at %d"
          % (value, counts[0], len(table), counts[1], counts[2]))


def paired_cell_tables(statistics, frame, population, single, left_out, metrics):
    """The paired summaries of every (pair, H, Theta), one per metric."""
    tables = []
    for value, _ in metrics:
        if single:
            table = statistics.stats.paired(frame, value, by=["Tmin", "Tmax", "H", "Theta"], population="each")
            print_configuration_shares(table, value)
        else:
            table, short = statistics.paired_cells(frame, value, population)
            if value == metrics[0][0]:
                left_out.append(short.assign(figure="paired-heatmap",
                                             where=["Theta %g ms" % t for t in short["Theta"]]))
        tables.append(table.assign(value=value))
    return tables


def plot_paired_heatmap(plt, statistics, frame, directory, extension, population, left_out=None):
    """Heatmaps of the paired mean per metric (columns) and period pair
    (rows); an -s file (one task set) gives its differences as they are."""
    import pandas

    single = left_out is None
    metrics = paired_metrics(frame)
    tables = paired_cell_tables(statistics, frame, population, single, left_out, metrics)
    summary = os.path.join(directory, "paired-heatmap.csv")
    pandas.concat(tables).to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    pairs = sorted(set(frame[["Tmin", "Tmax"]].itertuples(index=False, name=None)))
    hs, thetas = sorted(frame["H"].unique()), sorted(frame["Theta"].unique())
    figure, axes, _ = grid_figure(plt, len(pairs), len(metrics), screen=(6.5, 4.4), paper_height=2.4)
    for row, pair in zip(axes, pairs):
        for axis, (value, label), table in zip(row, metrics, tables):
            in_pair = table[(table["Tmin"] == pair[0]) & (table["Tmax"] == pair[1])]
            title = label if single else "%s, %s" % (label, pair_name(*pair))
            paired_heatmap_panel(plt, figure, axis, in_pair, title, single, hs, thetas)
    skipped = "hatched grey: skipped, \u0398 shorter than the longest section drawn for that H"
    if single:
        text = ("SMLP 1 \u2212 SMLP 0 at each H and \u0398 (less is better); one task set, each cell one pair of "
                "runs, so no interval; ringed: SMLP 1 = SMLP 0; %s" % skipped)
    else:
        where = "in each cell" if cells_labelled(hs, thetas) else "of each cell in paired-heatmap.csv"
        population_note = ("population common: in each column the task sets of its pair with a row at every H "
                           "of its \u0398" if population == "common" else POPULATION_NOTES[population])
        text = ("mean of SMLP 1 \u2212 SMLP 0 over the task sets (less is better), n %s; ringed: the 95%% "
                "interval contains 0; %s; %s; %s, or no task set counted" % (where, PAIRED_INTERVAL,
                                                                           population_note, skipped))
    plotting.caption(figure, text)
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
    if not arguments.paired:
        plot_analysis(plt, statistics.pandas, statistics, frame, directory, extension, arguments)
    write_left_out(statistics, left_out, directory)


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
    parser.add_argument("--analysis", help="-a: the analysis file of the batch (default: NAME.analysis.csv "
                                           "beside NAME.csv, when there)")
    parser.add_argument("--target", action="store_true",
                        help="-a: plot against the target u, not the achieved usum (-jobs 1)")
    parser.add_argument("--population", choices=["common", "each"], default="common",
                        help="-a: count a task set at a point only with rows at every configuration the figure "
                             "compares (common, the default), or wherever it has a row (each)")
    parser.add_argument("--paired", action="store_true",
                        help="only the paired view: SMLP 1 minus SMLP 0 per task set and configuration")
    kinds.add_argument(parser)
    arguments = parser.parse_args()
    known = kinds.read(arguments.program)
    plt, pandas, np = plotting.require("matplotlib.pyplot", "pandas", "numpy")
    plotting.use_style(arguments.size)
    try:
        frame = pandas.read_csv(arguments.results)
    except (OSError, ValueError) as error:
        print("plot_results: cannot read %s: %s" % (arguments.results, error), file=sys.stderr)
        sys.exit(2)
    missing = [c for c in kinds.base_columns(known, READ_COLUMNS) if c not in frame.columns]
    if missing:
        print("plot_results: %s is not a results file: no column %s" % (arguments.results, ", ".join(missing)),
              file=sys.stderr)
        sys.exit(2)
    if frame.empty:
        print("plot_results: %s holds no rows" % arguments.results, file=sys.stderr)
        sys.exit(1)
    POLICIES.update(kinds.policies(frame["SMLP"].unique(), known))
    os.makedirs(arguments.directory, exist_ok=True)
    # -s writes -1 for both period bounds; -a writes the bounds it generated from.
    if (frame["Tmin"] == -1).all() and (frame["Tmax"] == -1).all():
        plot_sweep(plt, np, frame, arguments.directory, arguments.format, arguments.paired)
    else:
        plot_batch(plt, frame, arguments.directory, arguments.format, arguments)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Plots a results file of `smsweep -s` or `smsweep -a`.

Usage: scripts/plot-results.py RESULTS.csv -o DIR [--format png|svg|pdf]
                               [--H H] [--theta MS|all] [--target] [--analysis FILE]

A file of -s (Tmin and Tmax are -1) gives heatmaps over H x Theta of dlmiss
and of wpiblock for SMLP 1, for SMLP 0 and their difference (1 - 0); a cell
whose Theta was skipped for that H (shorter than the longest critical section
drawn) is hatched grey, apart from every colour 0 can take. Values that span
more than two decades get a symmetric-log colour scale; at most ten Theta
labels are written, however many columns there are.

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
sets at every H and Theta, on a log axis, with blocking.csv beside it. With
the columns of -jobs 1, miss ratios (misses per released job) are plotted
as well. With the analysis file of the batch (-analysisFile), given with
--analysis or found beside the results as NAME.analysis.csv for NAME.csv,
analysis.csv and the figure beside it hold, per M and period pair, each
test's share of accepted sets next to the simulated share of sets without a
miss (per policy) at the same configuration and against the same bins, on
the same population: the task sets with a row at the configuration and in
the analysis file. Prints where it wrote each file.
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


def curve_panels(plt, table, value, ylabel, title, low=None, high=None):
    """One panel per period pair; in each a line per policy and M against
    utilisation (a colour per M, solid for SMLP 1, dashed for SMLP 0), with
    the interval [low, high] as error bars and each point's n beside it."""
    pairs = sorted({(r.Tmin, r.Tmax) for r in table.itertuples()})
    cores = sorted(table["M"].unique())
    figure, axes = plt.subplots(1, len(pairs), figsize=(6.5 * len(pairs), 4.6), sharey=True, squeeze=False,
                                constrained_layout=True)
    xs = sorted(table["utilisation"].unique())
    spacing = min([b - a for a, b in zip(xs, xs[1:])] or [1.0])
    lines = len(cores) * table["SMLP"].nunique()
    for axis, (tmin, tmax) in zip(axes[0], pairs):
        in_pair = table[(table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        groups = sorted(in_pair.groupby(["SMLP", "M"]), key=lambda g: (-g[0][0], g[0][1]))
        for line, ((smlp, m), rows) in enumerate(groups):
            if "n" in rows.columns:
                rows = rows[rows["n"] > 0]
            # The lines are moved apart a little, so that their intervals do not hide each other.
            dodge = (line - (lines - 1) / 2) * 0.06 * spacing
            x, y = rows["utilisation"].to_numpy() + dodge, rows[value].to_numpy()
            style = dict(color="C%d" % cores.index(m), linestyle="-" if smlp == 1 else "--", marker="o",
                         markersize=4, label="SMLP %d, M %d" % (smlp, m))
            if low is not None:
                error = [y - rows[low].to_numpy(), rows[high].to_numpy() - y]
                axis.errorbar(x, y, yerr=error, capsize=2.5, linewidth=1.2, elinewidth=0.8, **style)
            else:
                axis.plot(x, y, **style)
            if "n" in rows.columns:
                for xi, yi, ni in zip(x, y, rows["n"]):
                    axis.annotate("%d" % ni, (xi, yi), textcoords="offset points", fontsize=6,
                                  xytext=(4, 5 if smlp == 1 else -10), color=style["color"])
        axis.set_title(pair_name(tmin, tmax), fontsize=10)
        axis.set_xlabel(table.attrs["xlabel"])
        axis.grid(alpha=0.3)
        axis.legend(fontsize=7)
    axes[0][0].set_ylabel(ylabel)
    figure.suptitle(title, fontsize=10)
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
        table.attrs["xlabel"] = "achieved normalised utilisation usum (bins of %g)" % width
    else:
        table.attrs["xlabel"] = "target normalised utilisation u (what the generator aimed at)"
    note = print_skipped(statistics, table, where, achieved)
    summary = os.path.join(directory, "schedulable.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["SMLP", "M", "Tmin", "Tmax", "utilisation", "n", "no_miss", "share",
                                          "wilson_low", "wilson_high", "skipped"]), end="")
    title = "Share of task sets with no deadline miss, 95%% Wilson intervals, n beside each point\n%s%s%s" % (
        where, default_note(arguments), note)
    figure = curve_panels(plt, table, "share", "share of task sets with no miss", title, "wilson_low",
                          "wilson_high")
    for axis in figure.axes:
        axis.set_ylim(-0.03, 1.05)
    plotting.save(figure, os.path.join(directory, "schedulable.%s" % extension))
    plt.close(figure)
    if "jobs" in frame.columns:
        plot_miss_ratio(plt, statistics, frame, directory, extension, (h, theta, where, achieved),
                        table.attrs["xlabel"])


def plot_miss_ratio(plt, statistics, frame, directory, extension, configuration, xlabel):
    """Misses per released job over the task sets simulated at the configuration."""
    h, theta, where, achieved = configuration
    sets = statistics.task_sets(frame, achieved)[statistics.SET + ["SMLP", "x"]]
    rows = statistics.rows_at(frame, h, theta).merge(sets, on=statistics.SET + ["SMLP"])
    sums = rows.groupby(["SMLP", "M", "Tmin", "Tmax", "x"])[["dlmiss", "jobs"]].sum().reset_index()
    sums["ratio"] = sums["dlmiss"] / sums["jobs"].where(sums["jobs"] > 0)
    sums = sums.rename(columns={"x": "utilisation"})
    sums.attrs["xlabel"] = xlabel
    figure = curve_panels(plt, sums, "ratio", "misses per released job",
                          "Miss ratio over the task sets simulated at %s" % where)
    plotting.save(figure, os.path.join(directory, "missratio.%s" % extension))
    plt.close(figure)


def plot_blocking(plt, statistics, frame, directory, extension):
    table = statistics.blocking(frame)
    summary = os.path.join(directory, "blocking.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    quartiles = table[["q1", "median", "q3"]].to_numpy()
    positive = quartiles[quartiles > 0]
    floor = positive.min() / 2 if positive.size else 1e-3
    figure, axes = plt.subplots(1, 2, figsize=(12, 4.6), sharey=True, constrained_layout=True)
    hs = sorted(table["H"].unique())
    colours = plt.get_cmap("viridis")
    for axis, smlp in zip(axes, (1, 0)):
        for index, h in enumerate(hs):
            rows = table[(table["SMLP"] == smlp) & (table["H"] == h)]
            colour = colours(index / max(1, len(hs) - 1))
            median, q1, q3 = (rows[c].clip(lower=floor).to_numpy() for c in ("median", "q1", "q3"))
            axis.plot(rows["Theta"], median, marker=".", color=colour, label="H %d" % h)
            axis.fill_between(rows["Theta"], q1, q3, color=colour, alpha=0.15, linewidth=0)
        axis.set_yscale("log")
        axis.set_ylim(bottom=floor * 0.8)
        axis.set_xlabel("Theta (ms)")
        axis.set_title(POLICIES[smlp], fontsize=10)
        axis.grid(alpha=0.3, which="both")
        axis.legend(fontsize=7, ncol=2)
    axes[0].set_ylabel("worst blocking of a task set (ms)")
    figure.suptitle("Worst blocking over the task sets at each H and Theta: median, interquartile range shaded "
                    "(0 drawn at the bottom edge, %.3g ms)" % floor, fontsize=10)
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
        print("plot-results: cannot read %s: %s" % (path, error), file=sys.stderr)
        sys.exit(2)
    if any(c not in analysis.columns for c in statistics.SET):
        print("plot-results: %s is not an analysis file" % path, file=sys.stderr)
        sys.exit(2)
    h, theta, where = chosen_configuration(statistics, frame, arguments)
    achieved = not arguments.target and "usum" in frame.columns
    table = statistics.analysis_shares(frame, analysis, h, theta, achieved)
    summary = os.path.join(directory, "analysis.csv")
    table.to_csv(summary, index=False, float_format="%.6f")
    print("Wrote %s" % summary)
    print(statistics.format_table(table, ["M", "Tmin", "Tmax", "utilisation", "curve", "n", "share"]), end="")
    panels = sorted({(r.M, r.Tmin, r.Tmax) for r in table.itertuples()})
    figure, axes = plt.subplots(1, len(panels), figsize=(5 * len(panels), 4.4), sharey=True, squeeze=False,
                                constrained_layout=True)
    curves = list(dict.fromkeys(table["curve"]))
    for axis, (m, tmin, tmax) in zip(axes[0], panels):
        panel = table[(table["M"] == m) & (table["Tmin"] == tmin) & (table["Tmax"] == tmax)]
        for index, curve in enumerate(curves):
            rows = panel[panel["curve"] == curve]
            simulated = curve.startswith("simulated")
            style = dict(color="k" if simulated else "C%d" % index, marker="o", markersize=3.5, capsize=2,
                         linestyle="--" if curve.endswith("SMLP 0") else "-", label=curve, elinewidth=0.7)
            y = rows["share"].to_numpy()
            error = [y - rows["wilson_low"].to_numpy(), rows["wilson_high"].to_numpy() - y]
            axis.errorbar(rows["utilisation"], y, yerr=error, **style)
        for row in panel.drop_duplicates("utilisation").itertuples():
            axis.annotate("%d" % row.n, (row.utilisation, 1.02), fontsize=6, ha="center")
        axis.set_title("M %d, %s" % (m, pair_name(tmin, tmax)), fontsize=10)
        axis.set_xlabel("achieved normalised utilisation usum" if achieved else "target normalised utilisation u")
        axis.set_ylim(-0.03, 1.08)
        axis.grid(alpha=0.3)
        axis.legend(fontsize=7)
    axes[0][0].set_ylabel("share of task sets")
    figure.suptitle("Sets accepted by each global-EDF test (CPU demand only) and sets without a miss in "
                    "simulation at %s; 95%% Wilson intervals, n on top" % where, fontsize=10)
    plotting.save(figure, os.path.join(directory, "analysis.%s" % extension))
    plt.close(figure)


def plot_batch(plt, frame, directory, extension, arguments):
    import batch_statistics as statistics

    plot_schedulability(plt, statistics, frame, directory, extension, arguments)
    plot_blocking(plt, statistics, frame, directory, extension)
    plot_analysis(plt, statistics.pandas, statistics, frame, directory, extension, arguments)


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
    parser.add_argument("--analysis", help="-a: the analysis file of the batch (default: NAME.analysis.csv "
                                           "beside NAME.csv, when there)")
    parser.add_argument("--target", action="store_true",
                        help="-a: plot against the target u, not the achieved usum (-jobs 1)")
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

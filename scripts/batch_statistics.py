"""The statistics of a results file of `smsweep -a` that its plots show: per
policy, M and period pair, the share of task sets with no deadline miss at
one configuration (H, Theta), with its n and a 95% Wilson interval, and the
task sets that have no row there; the distribution of the worst blocking
over task sets at every configuration; and the paired differences SMLP 1
minus SMLP 0 per task set. Each summary holds its population of task sets
fixed (population "common", see smsweep.stats, which this file loads from
src/python/smsweep/stats.py without the module's native part) or counts
every set wherever it has a row ("each").

A task set is one (u, M, Tmin, Tmax, TS) of the file: TS counts from 0 for
every utilisation, M and period pair. Each task set weighs the same,
whatever the number of rows it has. A task set whose every Theta was
skipped at every H has no row at all; a batch generates the same number of
task sets for every utilisation, M and period pair, so the file's largest
TS + 1 is that number (unless the last set of every group is absent) and
the sets missing from a group are counted as skipped everywhere. Only
pandas and the standard library are needed.
"""

import importlib.util
import math
import os

import pandas


def _load_stats():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "python", "smsweep",
                        "stats.py")
    source = importlib.util.spec_from_file_location("smsweep_stats", path)
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module


stats = _load_stats()
SET = stats.SET
PAIR = ["Tmin", "Tmax"]
ALL_THETA = "all"
THETA_TOLERANCE = 1e-9  # ms; the file prints Theta with six decimals
wilson = stats.wilson


def default_configuration(frame):
    """The largest H and the longest Theta of the file: the most SMs and the
    widest slices the sweep gave, where the fewest task sets have their
    Theta skipped (a section longer than the slice is never run), so the
    curve compares the policies on the most task sets."""
    return int(frame["H"].max()), float(frame["Theta"].max())


def describe_configuration(h, theta):
    if theta == ALL_THETA:
        return "H %d, no miss at any admissible Theta" % h
    return "H %d, Theta %g ms" % (h, theta)


def rows_at(frame, h, theta):
    rows = frame[frame["H"] == h]
    if theta != ALL_THETA:
        rows = rows[(rows["Theta"] - theta).abs() < THETA_TOLERANCE]
    return rows


def utilisation_bins(frame):
    """Width and origin of the bins of achieved utilisation: the spacing of
    the target values of the file (0.1 for a single one), centred on them."""
    targets = sorted(frame["u"].unique())
    steps = [b - a for a, b in zip(targets, targets[1:]) if b - a > 1e-9]
    return (min(steps) if steps else 0.1), targets[0]


def task_sets(frame, achieved):
    """One line per task set and policy: its x value (the achieved
    utilisation's bin, or the target u) and its achieved utilisation."""
    policies = sorted(frame["SMLP"].unique(), reverse=True)
    sets = frame.groupby(SET, as_index=False).first()[SET + (["usum"] if "usum" in frame.columns else [])]
    if achieved:
        width, origin = utilisation_bins(frame)
        sets["x"] = [origin + round((value - origin) / width) * width for value in sets["usum"]]
        sets["x"] = sets["x"].round(9)
    else:
        sets["x"] = sets["u"]
    lines = []
    for smlp in policies:
        lines.append(sets.assign(SMLP=smlp))
    return pandas.concat(lines, ignore_index=True)


def sets_per_group(frame):
    """The task sets a batch generated for each utilisation, M and period
    pair: the largest TS of the file, plus one."""
    return int(frame["TS"].max()) + 1


def absent_sets(frame, per_group):
    """Per utilisation, M and period pair of the batch (every combination of
    the file's values), the task sets with no row in the file at all."""
    present = frame.groupby(["u", "M"] + PAIR)["TS"].nunique()
    pairs = sorted(set(frame[PAIR].itertuples(index=False, name=None)))
    keys = [(u, m) + pair for u in sorted(frame["u"].unique()) for m in sorted(frame["M"].unique())
            for pair in pairs]
    return pandas.DataFrame([key + (per_group - int(present.get(key, 0)),) for key in keys],
                            columns=["u", "M"] + PAIR + ["absent"])


def schedulability(frame, h, theta, achieved, population="common"):
    """The summary table: per SMLP, M, period pair and x, the task sets
    counted at the configuration (n), those without a miss there, their
    share with its Wilson interval, the mean achieved utilisation, and the
    task sets not counted (skipped: no row at the configuration, Theta being
    shorter than their longest critical section at that H, or, with theta
    "all" and the common population, no row at some Theta of that H that a
    set of its period pair has)."""
    rows, _ = stats.fixed_population(rows_at(frame, h, theta), population, PAIR)
    missed = rows.groupby(SET + ["SMLP"])["dlmiss"].max().rename("worst").reset_index()
    sets = task_sets(frame, achieved).merge(missed, on=SET + ["SMLP"], how="left")
    sets["simulated"] = sets["worst"].notna()
    sets["no_miss"] = sets["worst"] == 0
    table = []
    for key, group in sets.groupby(["SMLP", "M"] + PAIR + ["x"], sort=True):
        simulated = group[group["simulated"]]
        n, k = len(simulated), int(simulated["no_miss"].sum())
        low, high = wilson(k, n)
        usum = group["usum"].mean() if "usum" in group.columns else math.nan
        table.append(dict(zip(["SMLP", "M", "Tmin", "Tmax", "utilisation"], key),
                          usum_mean=usum, n=n, no_miss=k, share=k / n if n else math.nan,
                          wilson_low=low, wilson_high=high, skipped=len(group) - n))
    absent = absent_sets(frame, sets_per_group(frame))
    if not achieved:
        add_absent(table, absent, sorted(frame["SMLP"].unique()))
    result = pandas.DataFrame(table)
    result = result.sort_values(["SMLP", "M", "Tmin", "Tmax", "utilisation"], ascending=[False, True, True, True, True])
    # Against the achieved utilisation a set without rows has no bin: it is
    # only counted here.
    result.attrs["absent"] = int(absent["absent"].sum())
    return result


TESTS = ["gfb", "bak", "bcl", "rta"]  # the 0/1 columns of an analysis file, in its order


def analysis_shares(frame, analysis, h, theta, achieved):
    """Per M, period pair and x: on the task sets that have both a row at
    the configuration and a row in the analysis file (-analysisFile), the
    share each test of the file accepts and, per policy, the share of sets
    without a miss there, each with its n and Wilson interval. One line per
    (M, pair, x, curve); curve is a test's name or "simulated, SMLP k"."""
    rows = rows_at(frame, h, theta)
    missed = rows.groupby(SET + ["SMLP"])["dlmiss"].max().rename("worst").reset_index()
    tests = [t for t in TESTS if t in analysis.columns]
    sets = task_sets(frame, achieved).merge(missed, on=SET + ["SMLP"])
    sets = sets.merge(analysis[SET + tests], on=SET)
    curves = [("simulated, SMLP %d" % smlp, sets[sets["SMLP"] == smlp], sets["worst"] == 0)
              for smlp in sorted(sets["SMLP"].unique(), reverse=True)]
    first = sets[sets["SMLP"] == sets["SMLP"].max()]
    curves += [(test, first, first[test] == 1) for test in tests]
    table = []
    for name, members, success in curves:
        members = members.assign(success=success)
        for key, group in members.groupby(["M"] + PAIR + ["x"], sort=True):
            n, k = len(group), int(group["success"].sum())
            low, high = wilson(k, n)
            table.append(dict(zip(["M", "Tmin", "Tmax", "utilisation"], key), curve=name, n=n,
                              successes=k, share=k / n, wilson_low=low, wilson_high=high))
    return pandas.DataFrame(table)


def add_absent(table, absent, policies):
    """Counts the task sets without any row as skipped at their target
    utilisation, adding a point with n = 0 where a group has no row at all."""
    points = {(row["SMLP"], row["M"], row["Tmin"], row["Tmax"], row["utilisation"]): row for row in table}
    for group in absent[absent["absent"] > 0].itertuples(index=False):
        for smlp in policies:
            key = (smlp, group.M, group.Tmin, group.Tmax, group.u)
            if key not in points:
                points[key] = dict(zip(["SMLP", "M", "Tmin", "Tmax", "utilisation"], key), usum_mean=math.nan,
                                   n=0, no_miss=0, share=math.nan, wilson_low=math.nan, wilson_high=math.nan,
                                   skipped=0)
                table.append(points[key])
            points[key]["skipped"] += group.absent


def left_out_at(frame, h, theta, population="common"):
    """The task sets the schedulability at (h, theta) does not count, one
    line each (SET, reason): those with rows in the file but none there
    (or, with theta "all" and the common population, none at some Theta of
    that H), then those with no row in the file at all."""
    rows = rows_at(frame, h, theta)
    kept, short = stats.fixed_population(rows, population, PAIR)
    counted = kept[SET].drop_duplicates()
    every = frame[SET].drop_duplicates().merge(counted, how="left", indicator=True)
    missing = every[every["_merge"] == "left_only"][SET]
    missing = missing.merge(short[SET + ["reason"]], how="left") if len(short) else missing.assign(reason=None)
    there = "H %d" % h if theta == ALL_THETA else "H %d, Theta %g ms" % (h, theta)
    missing["reason"] = missing["reason"].fillna("no row at " + there)
    lines = [missing]
    per_group = sets_per_group(frame)
    present = frame.groupby(["u", "M"] + PAIR)["TS"].unique()
    absent = []
    for key in absent_sets(frame, per_group).itertuples(index=False):
        if key.absent:
            held = set(present.get((key.u, key.M, key.Tmin, key.Tmax), []))
            absent += [(key.u, key.M, key.Tmin, key.Tmax, ts) for ts in range(per_group) if ts not in held]
    lines.append(pandas.DataFrame(absent, columns=SET).assign(reason="no row in the file at all"))
    return pandas.concat(lines, ignore_index=True).sort_values(SET, ignore_index=True)


def blocking(frame, population="common", by_pair=False):
    """Per SMLP, H and Theta (and period pair with by_pair): the task sets
    counted there (n) and the median, quartiles and maximum of their worst
    blocking (ms). The common population of a curve (one SMLP and H, and
    pair) is the sets with a row at every Theta of its H (and pair); with
    "each" every set wherever it has a row. Returns the table and the sets
    left out (with H, and the pair's columns)."""
    pair = PAIR if by_pair else []
    kept, left_out = stats.fixed_population(frame, population, ["H"] + pair)
    keys = ["SMLP"] + pair + ["H", "Theta"]
    grouped = kept.groupby(keys)["wpiblock"]
    table = grouped.describe(percentiles=[0.25, 0.5, 0.75])[["count", "25%", "50%", "75%", "max"]]
    table.columns = ["n", "q1", "median", "q3", "max"]
    table["n"] = table["n"].astype(int)
    order = [False] + [True] * (len(keys) - 1)
    return table.reset_index().sort_values(keys, ascending=order), left_out


def paired_points(frame, h, theta, achieved, value, population="common", seed=1):
    """Per M, period pair and x, at the configuration (h, theta): the mean of
    SMLP 1 minus SMLP 0 of `value` over the task sets, with its seeded
    bootstrap interval and the shares better, equal, worse (smsweep.stats.paired)."""
    rows = rows_at(frame, h, theta)
    sets = task_sets(frame, achieved)
    sets = sets[sets["SMLP"] == sets["SMLP"].max()][SET + ["x"]]
    rows = rows.merge(sets, on=SET)
    return stats.paired(rows, value, by=["M"] + PAIR + ["x"], population=population, seed=seed)


def paired_cells(frame, value, population="common", seed=1):
    """Per period pair, H and Theta: the paired summary over the task sets;
    the common population of a cell is the sets of its pair with a row at
    every H of its Theta, so that a column compares the H over one
    population. Returns the table and the sets left out."""
    kept, left_out = stats.fixed_population(frame, population, PAIR + ["Theta"])
    table = stats.paired(kept, value, by=PAIR + ["H", "Theta"], population="each", seed=seed)
    table.attrs["population"] = population
    return table, left_out


def format_table(table, columns):
    """The table as aligned text, one line per row."""
    def cell(value):
        if isinstance(value, float):
            return "nan" if math.isnan(value) else "%.4g" % value
        return str(value)

    cells = [[cell(row[c]) for c in columns] for _, row in table.iterrows()]
    widths = [max([len(c)] + [len(line[i]) for line in cells]) for i, c in enumerate(columns)]
    lines = ["  ".join(c.rjust(w) for c, w in zip(columns, widths))]
    lines += ["  ".join(v.rjust(w) for v, w in zip(line, widths)) for line in cells]
    return "\n".join(lines) + "\n"

"""Statistics of results frames that compare like with like: pandas only, no
plotting and no native part (the plot scripts load this file on its own).

A task set is one (u, M, Tmin, Tmax, TS) of a frame (a file of -s holds one).
A comparison holds its population fixed: with population="common" a task set
counts only when it has a row at every configuration (H, Theta, SMLP) the
frame holds, or every one of its group of `within`; population="each" counts
every task set wherever it has a row, as the marginal summaries did. A set
with no row at a configuration had that Theta skipped there (shorter than
its longest critical section at that H), so the sets counted at a short
Theta are fewer, and easier, than at a long one.

    schedulability(frame, by=["SMLP", "u"])     share of task sets without a
                                                miss, with n and 95% Wilson bounds
    paired(frame, "dlmiss", by=["H", "Theta"])  SMLP 1 minus SMLP 0 per task set
                                                and configuration: mean, 95%
                                                interval, shares better, equal, worse
    fixed_population(frame)                     the rows of the sets kept, and the
                                                sets left out and why

Frames of read_results carry the record written beside the file (FILE.meta)
in attrs: seed, engine, version, skipped and skips ({reason: count}); those
of sweep and batch the seed, engine, version and skips of the call.
"""

from __future__ import annotations

import math
import statistics as _statistics
import warnings
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Set, Tuple

import numpy
import numpy.typing
import pandas

SET = ["u", "M", "Tmin", "Tmax", "TS"]
CONFIGURATION = ["H", "Theta", "SMLP"]
POPULATIONS = ("common", "each")
INTERVALS = ("bootstrap", "t")
Z95 = 1.959963984540054  # the 97.5% quantile of the standard normal distribution


def wilson(successes: int, n: int, z: float = Z95) -> Tuple[float, float]:
    """The Wilson score interval of successes / n; (nan, nan) for n = 0."""
    if n == 0:
        return math.nan, math.nan
    p = successes / n
    denominator = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denominator
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denominator
    # At 0 of n and n of n the bound is exactly 0 or 1; the formula's rounding
    # can leave it just inside, which would put the point outside its interval.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == n else min(1.0, centre + half)
    return low, high


def _t_centre_mass(t: float, df: int) -> float:
    """P(|T| < t) for Student's t with a whole number df of degrees of
    freedom and t >= 0: the closed forms in theta = atan(t / sqrt(df))."""
    theta = math.atan(t / math.sqrt(df))
    c2 = math.cos(theta) ** 2
    term, total = 1.0, 1.0
    if df % 2 == 0:
        for k in range(1, (df - 2) // 2 + 1):
            term *= (2 * k - 1) / (2 * k) * c2
            total += term
        return math.sin(theta) * total
    if df == 1:
        return 2 * theta / math.pi
    for k in range(1, (df - 3) // 2 + 1):
        term *= (2 * k) / (2 * k + 1) * c2
        total += term
    return 2 / math.pi * (theta + math.sin(theta) * math.cos(theta) * total)


def t_quantile(probability: float, df: int) -> float:
    """The `probability` quantile (above 0.5) of Student's t with `df`
    degrees of freedom: up to 100 by bisection on the closed form of its
    distribution, above by the Cornish-Fisher expansion about the normal
    quantile (within 1e-7 there)."""
    if df <= 100:
        low, high = 0.0, 1.0
        while (1 + _t_centre_mass(high, df)) / 2 < probability:
            high *= 2
        for _ in range(100):
            middle = (low + high) / 2
            below = (1 + _t_centre_mass(middle, df)) / 2 < probability
            low, high = (middle, high) if below else (low, middle)
        return (low + high) / 2
    z = _statistics.NormalDist().inv_cdf(probability)
    terms = [(z ** 3 + z) / 4,
             (5 * z ** 5 + 16 * z ** 3 + 3 * z) / 96,
             (3 * z ** 7 + 19 * z ** 5 + 17 * z ** 3 - 15 * z) / 384,
             (79 * z ** 9 + 776 * z ** 7 + 1482 * z ** 5 - 1920 * z ** 3 - 945 * z) / 92160]
    return float(z + sum(term / df ** (power + 1) for power, term in enumerate(terms)))


# The record beside a results file -----------------------------------------

def read_meta(path: str) -> Optional[Dict[str, Any]]:
    """The record FILE.meta as a dict of its fields (text), its skip lines
    gathered as "skips": {reason: count}; None when there is no record."""
    try:
        with open(path, encoding="utf-8") as record:
            lines = record.read().splitlines()
    except FileNotFoundError:
        return None
    skips: Dict[str, int] = {}
    fields: Dict[str, Any] = {"skips": skips}
    for line in lines:
        key, _, value = line.partition("=")
        if key == "skip":
            count, _, reason = value.partition(" ")
            skips[reason] = int(count)
        elif key:
            fields[key] = value
    return fields


def meta_attrs(record: Mapping[str, Any]) -> Dict[str, Any]:
    """What a frame's attrs keep of a record: seed, engine, version, skipped
    (how many, all reasons) and skips by reason, and the whole record."""
    attrs: Dict[str, Any] = {"meta": record, "skips": dict(record.get("skips", {}))}
    for key in ("engine", "version"):
        if key in record:
            attrs[key] = record[key]
    for key in ("seed", "skipped"):
        if key in record:
            attrs[key] = int(record[key])
    return attrs


def skip_note(attrs: Mapping[str, Any]) -> str:
    """The skips of attrs as the program's summary line gives them."""
    skips = attrs.get("skips") or {}
    return "; ".join("skipped %d %s" % (count, reason) for reason, count in skips.items())


def _warn_if_empty(result: pandas.DataFrame, frame: pandas.DataFrame, what: str) -> None:
    if not result.empty:
        return
    if frame.empty and skip_note(frame.attrs):
        warnings.warn("%s: no rows, every configuration was skipped: %s"
                      % (what, skip_note(frame.attrs)), stacklevel=3)
    elif not frame.empty:
        warnings.warn("%s: no task set has a row at every configuration of the frame" % what,
                      stacklevel=3)


# Populations --------------------------------------------------------------

def _check_population(population: str) -> None:
    if population not in POPULATIONS:
        raise ValueError("population is one of %s, not %r" % (", ".join(POPULATIONS), population))


def _left_out_lines(lacking: pandas.DataFrame, place: List[str],
                    within: Sequence[str]) -> List[Dict[str, Any]]:
    """One line per set of the configurations it lacks (the frame `lacking`,
    the set told by the columns `place`): how many, and 'no row at Theta 5,
    10' (or 'no row at H 2 Theta 5, H 4 Theta 5' when both vary)."""
    shown = [c for c in CONFIGURATION if c not in within and c != "SMLP"] or ["SMLP"]
    missing: Dict[Tuple[Any, ...], int] = {}
    places: Dict[Tuple[Any, ...], Set[Tuple[Any, ...]]] = {}
    for line in lacking[place + shown].itertuples(index=False, name=None):
        where = line[len(place):]
        missing[line[:len(place)]] = missing.get(line[:len(place)], 0) + 1
        places.setdefault(line[:len(place)], set()).add(where)
    lines = []
    for key in sorted(missing):
        wheres = sorted(places[key])
        if len(shown) == 1:
            reason = "no row at %s %s" % (shown[0], ", ".join("%g" % w[0] for w in wheres))
        else:
            reason = "no row at " + ", ".join(" ".join("%s %g" % pair for pair in zip(shown, w))
                                              for w in wheres)
        lines.append(dict(zip(place, key), missing=missing[key], reason=reason))
    return lines


def fixed_population(frame: pandas.DataFrame, population: str = "common",
                     within: Iterable[str] = ()) -> Tuple[pandas.DataFrame, pandas.DataFrame]:
    """(kept, left_out): the rows of the task sets a comparison counts, and
    one line per set left out (with the columns of `within`) with `missing`,
    how many configurations it has no row at, and `reason`. With "common" a
    set is kept, in each group of `within`, only with a row at every
    (H, Theta, SMLP) that group holds; with "each" every row is kept. A set
    with no row in a group is not counted there under either, and is not
    in left_out."""
    _check_population(population)
    within = list(within)
    columns = within + [c for c in SET if c not in within]
    if population == "each" or frame.empty:
        return frame, pandas.DataFrame(columns=columns + ["missing", "reason"])
    key = within if within else ["_all"]
    own = [c for c in SET if c not in key]  # the columns that tell a group's sets apart
    conf = [c for c in CONFIGURATION if c not in key]  # the configurations of a group
    rows = frame if within else frame.assign(_all=0)
    configurations = rows[key + conf].drop_duplicates()
    present = rows[key + own + conf].drop_duplicates()
    needed = configurations.groupby(key).size().rename("needed").reset_index()
    held = present.groupby(key + own).size().rename("held").reset_index()
    every = held.merge(needed, on=key)
    kept = rows.merge(every[every["held"] == every["needed"]][key + own], on=key + own)
    short = every[every["held"] < every["needed"]]
    lines = []
    if not short.empty:
        wanted = short[key + own].merge(configurations, on=key)
        lacking = wanted.merge(present, on=key + own + conf, how="left", indicator=True)
        lines = _left_out_lines(lacking[lacking["_merge"] == "left_only"], key + own, within)
    left_out = pandas.DataFrame(lines, columns=key + own + ["missing", "reason"])
    if not within:
        kept, left_out = kept.drop(columns="_all"), left_out.drop(columns="_all")
    kept = kept[frame.columns]
    kept.attrs.update(frame.attrs)
    return kept, left_out


# Schedulability -----------------------------------------------------------

def utilisation_bins(frame: pandas.DataFrame, width: Optional[float] = None) -> pandas.Series:
    """Each row's bin of achieved utilisation usum: bins of `width` (by
    default the spacing of the target values u, 0.1 for one) centred on the
    targets, as the bin's centre."""
    targets = sorted(frame["u"].unique())
    if width is None:
        steps = [b - a for a, b in zip(targets, targets[1:]) if b - a > 1e-9]
        width = min(steps) if steps else 0.1
    origin = targets[0] if targets else 0.0
    return (origin + ((frame["usum"] - origin) / width).round() * width).round(9)


def schedulability(frame: pandas.DataFrame, by: Iterable[str] = ("SMLP",),
                   population: str = "common", within: Iterable[str] = ()) -> pandas.DataFrame:
    """Per group of `by`: the task sets counted (n), those without a miss in
    any of their rows of the group (no_miss), their share and its 95% Wilson
    bounds. A column of `by` that varies within a task set (usum's bin does
    not) is read per row. See fixed_population() for `population` and `within`."""
    by = list(by)
    kept, left_out = fixed_population(frame, population, within)
    worst = kept.groupby(by + [c for c in SET if c not in by])["dlmiss"].max().reset_index()
    lines = []
    for key, group in _groups(worst, by):
        n, k = len(group), int((group["dlmiss"] == 0).sum())
        low, high = wilson(k, n)
        lines.append(dict(zip(by, key), n=n, no_miss=k, share=k / n,
                          wilson_low=low, wilson_high=high))
    result = pandas.DataFrame(lines, columns=by + ["n", "no_miss", "share", "wilson_low",
                                                   "wilson_high"])
    _finish(result, frame, population, left_out)
    _warn_if_empty(result, frame, "schedulability")
    return result


def _groups(frame: pandas.DataFrame,
            by: List[str]) -> Iterator[Tuple[Tuple[Any, ...], pandas.DataFrame]]:
    """(key as a tuple, rows) of each group of the columns `by`, in order."""
    if len(by) == 1:
        return (((key,), rows) for key, rows in frame.groupby(by[0], sort=True))
    return iter(frame.groupby(by, sort=True))


def _finish(result: pandas.DataFrame, frame: pandas.DataFrame, population: str,
            left_out: pandas.DataFrame) -> None:
    result.attrs.update({k: v for k, v in frame.attrs.items() if k != "meta"})
    result.attrs["population"] = population
    result.attrs["left_out"] = len(left_out)


# Paired differences -------------------------------------------------------

def paired_differences(frame: pandas.DataFrame, value: str = "dlmiss",
                       carry: Iterable[str] = (), policies: Tuple[int, int] = (1, 0)
                       ) -> pandas.DataFrame:
    """Per task set and (H, Theta): `value` under the first of `policies`
    (SMLP column values; SMLP 1 and SMLP 0 by default), under the second,
    and their difference (first - second), for the configurations holding
    both, in columns smlpA, smlpB and difference, with the columns `carry`
    of the first policy's row. value "missratio" is dlmiss / jobs (the job
    columns of -jobs 1)."""
    if value == "missratio" and "missratio" not in frame.columns:
        if "jobs" not in frame.columns:
            raise ValueError("missratio needs the job columns of -jobs 1")
        frame = frame.assign(missratio=frame["dlmiss"] / frame["jobs"].where(frame["jobs"] > 0))
    keys = SET + ["H", "Theta"]
    extra = [c for c in carry if c not in keys]
    first, second = policies
    if first == second:
        raise ValueError("policies compares two SMLP values, not %r twice" % (first,))
    a, b = "smlp%d" % first, "smlp%d" % second
    one = frame[frame["SMLP"] == first][keys + extra + [value]].rename(columns={value: a})
    other = frame[frame["SMLP"] == second][keys + [value]].rename(columns={value: b})
    pairs = one.merge(other, on=keys)
    pairs["difference"] = pairs[a] - pairs[b]
    return pairs


def mean_interval(differences: numpy.typing.ArrayLike, interval: str = "bootstrap", seed: int = 1,
                  resamples: int = 2000, level: float = 0.95) -> Tuple[float, float]:
    """(low, high) of the mean of `differences`: the percentile interval of
    a bootstrap over them (numpy's default_rng(seed), drawn afresh for each
    call, `resamples` resamples) or the t interval; nan for fewer than 2."""
    if interval not in INTERVALS:
        raise ValueError("interval is one of %s, not %r" % (", ".join(INTERVALS), interval))
    values = numpy.asarray(differences, dtype=float)
    n = len(values)
    if n < 2:
        return math.nan, math.nan
    tail = (1 - level) / 2
    if interval == "t":
        half = t_quantile(1 - tail, n - 1) * values.std(ddof=1) / math.sqrt(n)
        return values.mean() - half, values.mean() + half
    rng = numpy.random.default_rng(seed)
    # In chunks of some 4 million draws, so that many sets need little memory.
    chunk = max(1, 4000000 // n)
    means = numpy.concatenate([
        values[rng.integers(0, n, size=(min(chunk, resamples - done), n))].mean(axis=1)
        for done in range(0, resamples, chunk)])
    low, high = numpy.quantile(means, [tail, 1 - tail])
    return float(low), float(high)


def _mean_or_nan(values: numpy.typing.NDArray[Any]) -> float:
    """The mean of `values`; nan for none."""
    return float(values.mean()) if len(values) else math.nan


def paired(frame: pandas.DataFrame, value: str = "dlmiss", by: Iterable[str] = ("H", "Theta"),
           population: str = "common", within: Iterable[str] = (), interval: str = "bootstrap",
           seed: int = 1, resamples: int = 2000,
           policies: Tuple[int, int] = (1, 0)) -> pandas.DataFrame:
    """Per group of `by` (columns of the task sets and H, Theta): over the
    task sets counted (n), the mean of the first of `policies` minus the
    second (SMLP column values; SMLP 1 minus SMLP 0 by default) of `value`
    with its 95% interval (see mean_interval; `interval` is in attrs), and
    the shares of sets where the first is better (less), equal and worse
    (more). Lower is better for misses, miss ratio and worst blocking alike."""
    by = list(by)
    kept, left_out = fixed_population(frame, population, within)
    pairs = paired_differences(kept, value, by, policies)
    lines = []
    for key, group in _groups(pairs, by):
        d = group["difference"].to_numpy(dtype=float)
        d = d[numpy.isfinite(d)]
        n = len(d)
        low, high = mean_interval(d, interval, seed, resamples)
        lines.append(dict(zip(by, key), n=n, mean=_mean_or_nan(d), low=low, high=high,
                          better=_mean_or_nan(d < 0), equal=_mean_or_nan(d == 0),
                          worse=_mean_or_nan(d > 0)))
    result = pandas.DataFrame(lines, columns=by + ["n", "mean", "low", "high", "better", "equal",
                                                   "worse"])
    _finish(result, frame, population, left_out)
    result.attrs.update(value=value, interval=interval, bootstrap_seed=seed, resamples=resamples)
    _warn_if_empty(result, frame, "paired")
    return result

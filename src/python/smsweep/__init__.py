"""smsweep from Python: the program's modes as functions returning pandas data frames.

The functions run the same code as the command line, with the same checks:
a bad value raises ValueError with the program's message, a task set that
cannot be simulated raises ValueError, work that would not fit in memory
MemoryError, and a file that cannot be read or written the OSError of its
reason. Nothing is printed unless progress=True, which keeps the program's
progress line on standard error. Runs release the GIL and use the program's
worker pool; KeyboardInterrupt (or any exception a signal handler raises)
starts no new run and is raised once the runs going have finished, without a
frame.

Options are keywords. Those named in a signature mirror the command line
(cores is -m, p is -p, h and theta are the -H and -T ranges, given as
(min, max, step) or one value); any other option of the command line is
given by its name in snake case (period_granularity=10 for -periodGranularity,
trace_h=4 for -traceH). A value is
passed as the command line would read its text: an int as its digits, a
float as its shortest decimal, a string as it is, True and False as 1 and 0.

Result frames hold the rows the program writes, with the seed, engine,
version and skips by reason ({reason: count}) in frame.attrs; a call whose
every configuration was skipped warns with those counts, as the program's
summary line says them. write_results writes the rows byte for byte as the
program does, and read_results reads a results file of -s or -a into the
same frame, its attrs from the record beside it (FILE.meta) when there is
one. smsweep.stats summarises frames over a fixed population of task sets.

The writers (write_task_set, write_results, trace with a path) stage their
file beside its path and rename it onto it once whole, holding the locks
the program's runs take: a failure leaves the old file as it was, and a
file a running smsweep writes raises BlockingIOError and is never replaced.
"""

import io
import json
import numbers
import os

from . import _native
from . import stats

__all__ = ["generate", "read_task_set", "write_task_set", "sweep", "batch", "trace",
           "analysis", "read_results", "write_results", "stats"]

TASK_COLUMNS = ["cost", "period", "deadline"]

# The dtype of every column a results file may hold, in the file's order,
# and the group that adds each optional column (jobs=True adds "jobs").
# Counts are signed, so that differences between rows (SMLP 1 less SMLP 0) do
# not wrap.
RESULT_DTYPES = {name: dtype for name, dtype, _ in _native.result_columns()}
COLUMN_GROUPS = {name: group for name, _, group in _native.result_columns() if group}


def _columns_with(groups):
    """The columns of a results file with the column groups `groups`, in order."""
    return [name for name in RESULT_DTYPES if COLUMN_GROUPS.get(name, None) in (None, *groups)]


def _pandas():
    import pandas
    return pandas


def _text(option, value):
    """The command-line text of one value."""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return float.__repr__(float(value))
    raise TypeError("%s takes a number or a string, not %s" % (option, type(value).__name__))


def _range(value):
    """(min, max, step) of a range given as such or as one value."""
    if isinstance(value, (tuple, list)):
        if len(value) != 3:
            raise TypeError("a range is (min, max, step), not %r" % (value,))
        return tuple(value)
    return (value, value, 1)


def _pair(value, name, form):
    """The two items of a pair; TypeError for anything else."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or len(value) != 2:
        raise TypeError("%s is %s, not %r" % (name, form, value))
    return tuple(value)


def _period_pairs(periods):
    """A list of (Tmin, Tmax) pairs, given as such or as one pair."""
    form = "a (Tmin, Tmax) pair or a list of them"
    if isinstance(periods, (tuple, list)) and len(periods) == 2 and isinstance(
            periods[0], numbers.Real):
        return [tuple(periods)]
    if isinstance(periods, (str, bytes)) or not isinstance(periods, (tuple, list)):
        raise TypeError("periods is %s, not %r" % (form, periods))
    return [_pair(pair, "each of periods", "a (Tmin, Tmax) pair") for pair in periods]


def _camel(keyword):
    first, *rest = keyword.split("_")
    return "-" + first + "".join(word[:1].upper() + word[1:] for word in rest)


# Options that take a list of values.
_LIST_OPTIONS = ("-tminset", "-tmaxset")
# Options naming files, which the functions take and give as frames and
# paths of their own.
_FILE_OPTIONS = ("-o", "-i", "-trace", "-shardFiles", "-taskStats", "-analysisFile")

# The dtypes of the task statistics of task_stats=True (-taskStats).
# Files written before the place and task columns were added have only
# TS..maxBlocking; a batch's file also has u, Tmin, Tmax and M first.
TASK_STATS_DTYPES = {
    "u": "float64", "Tmin": "float64", "Tmax": "float64", "M": "int64",
    "TS": "int64", "H": "int64", "Theta": "float64", "SMLP": "int64", "task": "int64",
    "jobs": "int64", "misses": "int64", "unfinished": "int64", "maxResponse": "float64",
    "maxBlocking": "float64", "cost": "float64", "period": "float64", "deadline": "float64",
    "request": "int64", "s": "float64", "k": "int64",
}


# The dtypes of the analysis frame (-analysisFile): the place, usum and umax,
# then a 0/1 column per test and rtaRatio; see docs/usage.md.
ANALYSIS_DTYPES = {
    "TS": "int64", "n": "int64", "u": "float64", "Tmin": "float64", "Tmax": "float64",
    "M": "int64", "usum": "float64", "umax": "float64", "gfb": "int64", "bak": "int64",
    "bcl": "int64", "rta": "int64", "rtaRatio": "float64",
}


def _tests(tests):
    """The -analysis text of a list of test names, or of "all"."""
    return tests if isinstance(tests, str) else ",".join(tests)


def _analysis_frame(text):
    return _pandas().read_csv(io.BytesIO(text), dtype=ANALYSIS_DTYPES,
                              float_precision="round_trip")


def _options(function, named, extra):
    """(option, text) pairs of the named options and of the extra keywords."""
    pairs = []
    for option, value in named:
        if value is None:
            continue
        values = value if option in _LIST_OPTIONS else [value]
        pairs.extend((option, _text(option, v)) for v in values)
    given = {option for option, _ in named}
    for keyword, value in extra.items():
        option = _camel(keyword)
        if not _native.is_option(option) or option in _FILE_OPTIONS:
            raise TypeError("%s() got an unexpected keyword argument '%s'" % (function, keyword))
        if option in given:
            raise TypeError("%s() got %s twice, as '%s' and by name" % (function, option, keyword))
        if value is not None:
            pairs.append((option, _text(option, value)))
    return pairs


def _sweep_named(cores, h, theta, p, seed, horizon, engine, threads, jobs):
    """The named options that -s and -a share."""
    hmin, hmax, hstep = _range(h)
    tmin, tmax, tstep = _range(theta)
    return [("-m", cores), ("-Hmin", hmin), ("-Hmax", hmax), ("-Hstep", hstep),
            ("-Tmin", tmin), ("-Tmax", tmax), ("-Tstep", tstep), ("-p", p), ("-seed", seed),
            ("-horizon", horizon), ("-engine", engine), ("-threads", threads), ("-jobs", jobs)]


def _task_frame(columns):
    pandas = _pandas()
    return pandas.DataFrame(dict(zip(TASK_COLUMNS, columns)), dtype="float64")


def _frame(value, what):
    """`value` when it is a data frame; TypeError naming `what` otherwise."""
    if not isinstance(value, _pandas().DataFrame):
        raise TypeError("%s is a pandas DataFrame, not %s" % (what, type(value).__name__))
    return value


def _task_columns(task_set):
    _frame(task_set, "the task set")
    missing = [c for c in TASK_COLUMNS if c not in task_set.columns]
    if missing:
        raise ValueError("the task set has no column %s" % ", ".join(missing))
    return [task_set[c].to_numpy(dtype="float64").tolist() for c in TASK_COLUMNS]


def _results_frame(text, source):
    """The frame of a results file's text; ValueError when it is none."""
    pandas = _pandas()
    columns = text.split(b"\n", 1)[0].decode("utf-8", "replace").split(",")
    groups = {COLUMN_GROUPS[name] for name in columns if name in COLUMN_GROUPS}
    if columns != _columns_with(groups):
        raise ValueError("%s is not a results file: its header is %r" % (source, ",".join(columns)))
    return pandas.read_csv(io.BytesIO(text), dtype={c: RESULT_DTYPES[c] for c in columns},
                           float_precision="round_trip")


def _with_seed(frame, seed, **more):
    frame.attrs["seed"] = seed
    frame.attrs.update(more)
    return frame


def _with_run(frame, seed, engine, skips, **more):
    """The frame of a sweep or batch with what its record would say in attrs;
    warns, with the skip counts, when every configuration was skipped."""
    _with_seed(frame, seed, engine=engine, version=_native.version(), skips=dict(skips),
               skipped=sum(skips.values()), **more)
    if frame.empty and skips:
        import warnings
        warnings.warn("no rows: %s" % stats.skip_note(frame.attrs), stacklevel=3)
    return frame


def generate(cores, tasks, utilization, period_min, period_max, seed=None, **options):
    """The task set -t writes: columns cost, period, deadline (ms), seed in attrs."""
    named = [("-m", cores), ("-n", tasks), ("-u", utilization), ("-tmin", period_min),
             ("-tmax", period_max), ("-seed", seed)]
    used, columns = _native.generate(_options("generate", named, options))
    return _with_seed(_task_frame(columns), used)


def read_task_set(path):
    """The task set of a task-set file, read as -s reads it, with its limits."""
    return _task_frame(_native.read_task_set(os.fspath(path)))


def write_task_set(task_set, path):
    """Writes the task set (a frame with cost, period, deadline) as -t does, staged and locked."""
    _native.write_task_set(*_task_columns(task_set), os.fspath(path))


def _with_task_stats(rows, text, task_stats):
    """The rows, or with task_stats the rows and the frame of the -taskStats file."""
    if not task_stats:
        return rows
    frame = _pandas().read_csv(io.BytesIO(text), dtype=TASK_STATS_DTYPES,
                               float_precision="round_trip")
    frame.attrs.update(rows.attrs)
    return rows, frame


def sweep(task_set, cores, h=(1, 8, 1), theta=("1", "40", "1"), p=0.5, seed=None, horizon=None,
          engine="exact", threads=None, jobs=False, task_stats=False, progress=False, **options):
    """The rows -s writes for the task set, one per run; with task_stats=True the rows and
    the task statistics -taskStats writes."""
    import warnings
    named = _sweep_named(cores, h, theta, p, seed, horizon, engine, threads, jobs)
    named.append(("-taskStats", "" if task_stats else None))
    pairs = _options("sweep", named, options)
    used, text, notes, task_text, skips = _native.sweep(*_task_columns(task_set), pairs, False,
                                                        progress, None)
    for note in notes:
        warnings.warn(note.strip(), stacklevel=2)
    rows = _with_run(_results_frame(text, "the sweep"), used, engine, skips)
    return _with_task_stats(rows, task_text, task_stats)


def trace(task_set, cores, h, theta, p=0.5, seed=None, horizon=None, engine="exact", path=None,
          **options):
    """The trace -s -trace writes for one H and one Theta, as a dict, or streamed to path;
    refused above trace_limit MiB (-traceLimit, 1024 by default)."""
    named = _sweep_named(cores, h, theta, p, seed, horizon, engine, None, None)
    pairs = _options("trace", named, options)
    target = None if path is None else os.fspath(path)
    _, text, _, _, _ = _native.sweep(*_task_columns(task_set), pairs, True, False, target)
    return json.loads(text) if path is None else None


def analysis(task_set, cores, tests="all"):
    """The row -s -analysis writes for the task set on `cores` cores: a one-row frame with
    the place columns, usum, umax, a 0/1 column per test of `tests` (names from gfb, bak,
    bcl, rta, or "all") and with rta rtaRatio; with rta, attrs["rta_bounds"] holds each
    task's response-time bound (ms, inf where none was found). The tests see cost, period
    and deadline only: the lock-free baseline."""
    text, bounds = _native.analysis(*_task_columns(task_set), int(cores), _tests(tests))
    frame = _analysis_frame(text)
    if bounds:
        frame.attrs["rta_bounds"] = list(bounds)
    return frame


def batch(utilization, cores, periods, tasks, task_sets, h=(1, 8, 1), theta=("1", "40", "1"),
          p=0.5, seed=None, horizon=None, engine="exact", threads=None, jobs=False, shard=None,
          task_stats=False, analysis=None, progress=False, **options):
    """The rows -a writes: utilization and cores are (min, max, step) ranges, periods a
    list of (Tmin, Tmax) pairs, shard (k, n) for part k of n; with task_stats=True the rows
    and the task statistics -taskStats writes; with analysis (a list of test names, or
    "all") also the frame -analysisFile holds, last."""
    umin, umax, ustep = _range(utilization)
    mmin, mmax, mstep = _range(cores)
    periods = _period_pairs(periods)
    named = [("-utilMin", umin), ("-utilMax", umax), ("-utilStep", ustep), ("-Mmin", mmin),
             ("-Mmax", mmax), ("-Mstep", mstep),
             ("-tminset", [pair[0] for pair in periods]),
             ("-tmaxset", [pair[1] for pair in periods]), ("-n", tasks),
             ("-taskSets", task_sets),
             ("-shard", None if shard is None else "%s/%s" % _pair(shard, "shard", "(k, n)")),
             ("-taskStats", "" if task_stats else None),
             ("-analysis", None if analysis is None else _tests(analysis)),
             ("-analysisFile", None if analysis is None else "")]
    named += _sweep_named(None, h, theta, p, seed, horizon, engine, threads, jobs)
    used, text, task_text, skips, verdicts = _native.batch(_options("batch", named, options),
                                                           progress)
    more = {} if shard is None else {"shard": tuple(shard)}
    rows = _with_run(_results_frame(text, "the batch"), used, engine, skips, **more)
    result = _with_task_stats(rows, task_text, task_stats)
    if analysis is None:
        return result
    frame = _analysis_frame(verdicts)
    frame.attrs.update(rows.attrs)
    return (*result, frame) if task_stats else (result, frame)


def read_results(path):
    """The frame of a results file of -s or -a, with or without the job columns; its
    attrs hold what the record beside it (FILE.meta) says, when there is one."""
    with open(path, "rb") as source:
        text = source.read()
    frame = _results_frame(text, os.fspath(path))
    record = stats.read_meta(os.fspath(path) + ".meta")
    if record is not None:
        frame.attrs.update(stats.meta_attrs(record))
    return frame


def write_results(frame, path):
    """Writes result rows (a frame of sweep, batch or read_results) as the program does,
    staged and locked."""
    _frame(frame, "the frame of results")
    groups = sorted({COLUMN_GROUPS[name] for name in frame.columns if name in COLUMN_GROUPS})
    wanted = _columns_with(groups)
    missing = [name for name in wanted if name not in frame.columns]
    if missing:
        raise ValueError("the frame has no column %s" % ", ".join(missing))
    values = {name: frame[name].to_numpy(dtype=RESULT_DTYPES[name]).tolist() for name in wanted}
    _native.write_file(os.fspath(path), _native.format_results(values, groups))

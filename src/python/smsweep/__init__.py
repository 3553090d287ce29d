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

sweep and batch return the rows' frame, unless asked for more: with
task_stats=True a RunTables(results, task_stats), and batch with analysis an
AnalysedRows(results, analysis), or with both an AnalysedTables(results,
task_stats, analysis); the type of each call follows from its flags
(typing.overload), and the named results unpack as tuples.

Times are in ms (costs, periods, deadlines, Theta, horizon, period pairs),
H counts SMs and M cores.

The writers (write_task_set, write_results, trace with a path) stage their
file beside its path and rename it onto it once whole, holding the locks
the program's runs take: a failure leaves the old file as it was, and a
file a running smsweep writes raises BlockingIOError and is never replaced.
"""

from __future__ import annotations

import io
import json
import numbers
import os
from typing import (TYPE_CHECKING, Any, Dict, Iterable, List, Literal, Mapping, NamedTuple,
                    Optional, Sequence, Tuple, Union, overload)

from . import _native
from . import stats

if TYPE_CHECKING:
    import pandas

__all__ = ["generate", "read_task_set", "write_task_set", "sweep", "batch", "trace",
           "analysis", "read_results", "write_results", "stats", "RunTables", "AnalysedRows",
           "AnalysedTables"]

# A value of an option, passed as the command line reads its text (an int or
# a bool is a float to a type checker).
Value = Union[str, float]
# A range: (min, max, step), or one value for min = max.
Range = Union[Value, Tuple[Value, Value, Value]]
# A path of a file to read or write.
Path = Union[str, "os.PathLike[str]"]
# The schedulability tests: names from gfb, bak, bcl, rta, or "all".
Tests = Union[str, Sequence[str]]
# The period pairs of a batch, (Tmin, Tmax) in ms: one pair or a list of them.
Periods = Union[Tuple[float, float], Sequence[Tuple[float, float]]]


class RunTables(NamedTuple):
    """The frames of a sweep or batch with task_stats=True: the result rows
    and the task statistics (-taskStats), which has the rows' attrs."""
    results: pandas.DataFrame
    task_stats: pandas.DataFrame


class AnalysedRows(NamedTuple):
    """The frames of a batch with analysis: the result rows and the analysis
    of every swept set (-analysisFile), which has the rows' attrs."""
    results: pandas.DataFrame
    analysis: pandas.DataFrame


class AnalysedTables(NamedTuple):
    """The frames of a batch with task_stats=True and analysis: the result
    rows, the task statistics and the analysis, the last two with the rows'
    attrs."""
    results: pandas.DataFrame
    task_stats: pandas.DataFrame
    analysis: pandas.DataFrame


# What batch() returns: one of these by its task_stats and analysis.
BatchResult = Union["pandas.DataFrame", RunTables, AnalysedRows, AnalysedTables]


TASK_COLUMNS = ["cost", "period", "deadline"]

# The dtype of every column a results file may hold, in the file's order,
# and the group that adds each optional column (jobs=True adds "jobs").
# Counts are signed, so that differences between rows (SMLP 1 less SMLP 0) do
# not wrap.
RESULT_DTYPES: Dict[str, str] = {name: dtype for name, dtype, _ in _native.result_columns()}
COLUMN_GROUPS: Dict[str, str] = {name: group for name, _, group in _native.result_columns()
                                 if group}


def _columns_with(groups: Iterable[str]) -> List[str]:
    """The columns of a results file with the column groups `groups`, in order."""
    wanted = (None, *groups)
    return [name for name in RESULT_DTYPES if COLUMN_GROUPS.get(name, None) in wanted]


def _pandas() -> Any:
    import pandas
    return pandas


def _text(option: str, value: object) -> str:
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


def _range(value: Range) -> Tuple[Value, Value, Value]:
    """(min, max, step) of a range given as such or as one value."""
    if isinstance(value, (tuple, list)):
        if len(value) != 3:
            raise TypeError("a range is (min, max, step), not %r" % (value,))
        return (value[0], value[1], value[2])
    return (value, value, 1)


def _pair(value: Any, name: str, form: str) -> Tuple[Any, Any]:
    """The two items of a pair; TypeError for anything else."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or len(value) != 2:
        raise TypeError("%s is %s, not %r" % (name, form, value))
    return (value[0], value[1])


def _period_pairs(periods: Periods) -> List[Tuple[Any, Any]]:
    """A list of (Tmin, Tmax) pairs, given as such or as one pair."""
    form = "a (Tmin, Tmax) pair or a list of them"
    if isinstance(periods, (tuple, list)) and len(periods) == 2 and isinstance(
            periods[0], numbers.Real):
        return [(periods[0], periods[1])]
    if isinstance(periods, (str, bytes)) or not isinstance(periods, (tuple, list)):
        raise TypeError("periods is %s, not %r" % (form, periods))
    return [_pair(pair, "each of periods", "a (Tmin, Tmax) pair") for pair in periods]


def _camel(keyword: str) -> str:
    first, *rest = keyword.split("_")
    return "-" + first + "".join(word[:1].upper() + word[1:] for word in rest)


# Options that take a list of values.
_LIST_OPTIONS = ("-tminset", "-tmaxset")
# Options naming files, which the functions take and give as frames and
# paths of their own.
_FILE_OPTIONS = ("-o", "-i", "-trace", "-shardFiles", "-taskStats", "-analysisFile")

# The dtypes of the task statistics of task_stats=True (-taskStats), from
# the program's column table. Files written before the place and task
# columns were added have only TS..maxBlocking; a batch's file also has u,
# Tmin, Tmax and M first.
TASK_STATS_DTYPES: Dict[str, str] = {name: dtype for name, dtype, _ in _native.task_stats_columns()}

# The SMLP column value and name of every SM policy, in the order a sweep
# writes their rows.
SM_POLICIES: List[Tuple[int, str]] = [(value, name) for value, name in _native.sm_policies()]


# The dtypes of the analysis frame (-analysisFile): the place, usum and umax,
# then a 0/1 column per test and rtaRatio; see docs/usage.md.
ANALYSIS_DTYPES: Dict[str, str] = {
    "TS": "int64", "n": "int64", "u": "float64", "Tmin": "float64", "Tmax": "float64",
    "M": "int64", "usum": "float64", "umax": "float64", "gfb": "int64", "bak": "int64",
    "bcl": "int64", "rta": "int64", "rtaRatio": "float64",
}


def _tests(tests: Tests) -> str:
    """The -analysis text of a list of test names, or of "all"."""
    return tests if isinstance(tests, str) else ",".join(tests)


def _analysis_frame(text: bytes) -> pandas.DataFrame:
    return _pandas().read_csv(io.BytesIO(text), dtype=ANALYSIS_DTYPES,
                              float_precision="round_trip")


# (option, value) pairs of the options a function names; None leaves one out.
Named = List[Tuple[str, Any]]


def _options(function: str, named: Named, extra: Mapping[str, object]) -> List[Tuple[str, str]]:
    """(option, text) pairs of the named options and of the extra keywords."""
    pairs: List[Tuple[str, str]] = []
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


def _sweep_named(cores: Optional[int], h: Range, theta: Range, p: Value, seed: Optional[int],
                 horizon: Optional[Value], engine: str, threads: Optional[int],
                 jobs: Optional[bool]) -> Named:
    """The named options that -s and -a share."""
    hmin, hmax, hstep = _range(h)
    tmin, tmax, tstep = _range(theta)
    return [("-m", cores), ("-Hmin", hmin), ("-Hmax", hmax), ("-Hstep", hstep),
            ("-Tmin", tmin), ("-Tmax", tmax), ("-Tstep", tstep), ("-p", p), ("-seed", seed),
            ("-horizon", horizon), ("-engine", engine), ("-threads", threads), ("-jobs", jobs)]


def _task_frame(columns: Sequence[List[float]]) -> pandas.DataFrame:
    pandas = _pandas()
    return pandas.DataFrame(dict(zip(TASK_COLUMNS, columns)), dtype="float64")


def _frame(value: object, what: str) -> pandas.DataFrame:
    """`value` when it is a data frame; TypeError naming `what` otherwise."""
    if not isinstance(value, _pandas().DataFrame):
        raise TypeError("%s is a pandas DataFrame, not %s" % (what, type(value).__name__))
    return value


def _task_columns(task_set: pandas.DataFrame) -> Tuple[List[float], List[float], List[float]]:
    _frame(task_set, "the task set")
    missing = [c for c in TASK_COLUMNS if c not in task_set.columns]
    if missing:
        raise ValueError("the task set has no column %s" % ", ".join(missing))
    cost, period, deadline = (task_set[c].to_numpy(dtype="float64").tolist() for c in TASK_COLUMNS)
    return cost, period, deadline


def _results_frame(text: bytes, source: str) -> pandas.DataFrame:
    """The frame of a results file's text; ValueError when it is none."""
    pandas = _pandas()
    columns = text.split(b"\n", 1)[0].decode("utf-8", "replace").split(",")
    groups = {COLUMN_GROUPS[name] for name in columns if name in COLUMN_GROUPS}
    if columns != _columns_with(groups):
        raise ValueError("%s is not a results file: its header is %r" % (source, ",".join(columns)))
    return pandas.read_csv(io.BytesIO(text), dtype={c: RESULT_DTYPES[c] for c in columns},
                           float_precision="round_trip")


def _with_seed(frame: pandas.DataFrame, seed: int, **more: object) -> pandas.DataFrame:
    frame.attrs["seed"] = seed
    frame.attrs.update(more)
    return frame


def _with_run(frame: pandas.DataFrame, seed: int, engine: str, skips: Mapping[str, int],
              **more: object) -> pandas.DataFrame:
    """The frame of a sweep or batch with what its record would say in attrs;
    warns, with the skip counts, when every configuration was skipped."""
    _with_seed(frame, seed, engine=engine, version=_native.version(), skips=dict(skips),
               skipped=sum(skips.values()), **more)
    if frame.empty and skips:
        import warnings
        warnings.warn("no rows: %s" % stats.skip_note(frame.attrs), stacklevel=3)
    return frame


def generate(cores: int, tasks: int, utilization: Value, period_min: Value, period_max: Value,
             seed: Optional[int] = None, **options: Optional[Value]) -> pandas.DataFrame:
    """The task set -t writes for `cores` cores: `tasks` tasks at normalised utilisation
    `utilization` (of M), periods log-uniform in [period_min, period_max] ms. Columns
    cost, period, deadline (ms); the seed used in attrs["seed"]."""
    named: Named = [("-m", cores), ("-n", tasks), ("-u", utilization), ("-tmin", period_min),
                    ("-tmax", period_max), ("-seed", seed)]
    used, columns = _native.generate(_options("generate", named, options))
    return _with_seed(_task_frame(columns), used)


def read_task_set(path: Path) -> pandas.DataFrame:
    """The task set of a task-set file, read as -s reads it, with its limits: columns cost,
    period, deadline (ms)."""
    return _task_frame(_native.read_task_set(os.fspath(path)))


def write_task_set(task_set: pandas.DataFrame, path: Path) -> None:
    """Writes the task set (a frame with cost, period, deadline in ms) as -t does, staged and
    locked."""
    _native.write_task_set(*_task_columns(task_set), os.fspath(path))


def _task_stats_frame(rows: pandas.DataFrame, text: bytes) -> pandas.DataFrame:
    """The frame of the -taskStats file `text`, with the attrs of `rows`."""
    frame = _pandas().read_csv(io.BytesIO(text), dtype=TASK_STATS_DTYPES,
                               float_precision="round_trip")
    frame.attrs.update(rows.attrs)
    return frame


@overload
def sweep(task_set: pandas.DataFrame, cores: int, h: Range = ..., theta: Range = ...,
          p: Value = ..., seed: Optional[int] = ..., horizon: Optional[Value] = ...,
          engine: str = ..., threads: Optional[int] = ..., jobs: bool = ...,
          task_stats: Literal[False] = ..., progress: bool = ...,
          **options: Optional[Value]) -> pandas.DataFrame: ...


@overload
def sweep(task_set: pandas.DataFrame, cores: int, h: Range = ..., theta: Range = ...,
          p: Value = ..., seed: Optional[int] = ..., horizon: Optional[Value] = ...,
          engine: str = ..., threads: Optional[int] = ..., jobs: bool = ..., *,
          task_stats: Literal[True], progress: bool = ...,
          **options: Optional[Value]) -> RunTables: ...


@overload
def sweep(task_set: pandas.DataFrame, cores: int, h: Range = ..., theta: Range = ...,
          p: Value = ..., seed: Optional[int] = ..., horizon: Optional[Value] = ...,
          engine: str = ..., threads: Optional[int] = ..., jobs: bool = ...,
          task_stats: bool = ..., progress: bool = ...,
          **options: Optional[Value]) -> Union[pandas.DataFrame, RunTables]: ...


def sweep(task_set: pandas.DataFrame, cores: int, h: Range = (1, 8, 1),
          theta: Range = ("1", "40", "1"), p: Value = 0.5, seed: Optional[int] = None,
          horizon: Optional[Value] = None, engine: str = "exact", threads: Optional[int] = None,
          jobs: bool = False, task_stats: bool = False, progress: bool = False,
          **options: Optional[Value]) -> Union[pandas.DataFrame, RunTables]:
    """The rows -s writes for the task set on `cores` cores, one per run, over the SM
    counts `h` and the slice lengths `theta` (ms), each task requesting the lock with
    probability `p`, each run simulating min(hyperperiod, `horizon`) ms; jobs=True adds
    the job columns (-jobs 1), threads is the runs at a time (default: the CPUs the
    process may use).

    The rows' frame is returned, unless task_stats=True: then a RunTables of the rows
    (results) and the task statistics -taskStats writes (task_stats)."""
    import warnings
    named = _sweep_named(cores, h, theta, p, seed, horizon, engine, threads, jobs)
    named.append(("-taskStats", "" if task_stats else None))
    pairs = _options("sweep", named, options)
    used, text, notes, task_text, skips = _native.sweep(*_task_columns(task_set), pairs, False,
                                                        progress, None)
    for note in notes:
        warnings.warn(note.strip(), stacklevel=2)
    rows = _with_run(_results_frame(text, "the sweep"), used, engine, skips)
    if not task_stats:
        return rows
    return RunTables(rows, _task_stats_frame(rows, task_text))


@overload
def trace(task_set: pandas.DataFrame, cores: int, h: Range, theta: Range, p: Value = ...,
          seed: Optional[int] = ..., horizon: Optional[Value] = ..., engine: str = ...,
          path: None = ..., **options: Optional[Value]) -> Dict[str, Any]: ...


@overload
def trace(task_set: pandas.DataFrame, cores: int, h: Range, theta: Range, p: Value = ...,
          seed: Optional[int] = ..., horizon: Optional[Value] = ..., engine: str = ..., *,
          path: Path, **options: Optional[Value]) -> None: ...


def trace(task_set: pandas.DataFrame, cores: int, h: Range, theta: Range, p: Value = 0.5,
          seed: Optional[int] = None, horizon: Optional[Value] = None, engine: str = "exact",
          path: Optional[Path] = None, **options: Optional[Value]) -> Optional[Dict[str, Any]]:
    """The trace -s -trace writes for one H (SMs) and one Theta (ms), or for trace_h and
    trace_theta within the ranges `h` and `theta`: as a dict, or streamed to `path` (and
    then None); refused above trace_limit MiB (-traceLimit, 1024 by default)."""
    named = _sweep_named(cores, h, theta, p, seed, horizon, engine, None, None)
    pairs = _options("trace", named, options)
    target = None if path is None else os.fspath(path)
    _, text, _, _, _ = _native.sweep(*_task_columns(task_set), pairs, True, False, target)
    if path is not None:
        return None
    events: Dict[str, Any] = json.loads(text)
    return events


def analysis(task_set: pandas.DataFrame, cores: int, tests: Tests = "all") -> pandas.DataFrame:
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


@overload
def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = ..., theta: Range = ..., p: Value = ..., seed: Optional[int] = ...,
          horizon: Optional[Value] = ..., engine: str = ..., threads: Optional[int] = ...,
          jobs: bool = ..., shard: Optional[Tuple[int, int]] = ...,
          task_stats: Literal[False] = ..., analysis: None = ..., progress: bool = ...,
          **options: Optional[Value]) -> pandas.DataFrame: ...


@overload
def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = ..., theta: Range = ..., p: Value = ..., seed: Optional[int] = ...,
          horizon: Optional[Value] = ..., engine: str = ..., threads: Optional[int] = ...,
          jobs: bool = ..., shard: Optional[Tuple[int, int]] = ..., *,
          task_stats: Literal[True], analysis: None = ..., progress: bool = ...,
          **options: Optional[Value]) -> RunTables: ...


@overload
def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = ..., theta: Range = ..., p: Value = ..., seed: Optional[int] = ...,
          horizon: Optional[Value] = ..., engine: str = ..., threads: Optional[int] = ...,
          jobs: bool = ..., shard: Optional[Tuple[int, int]] = ...,
          task_stats: Literal[False] = ..., *, analysis: Tests, progress: bool = ...,
          **options: Optional[Value]) -> AnalysedRows: ...


@overload
def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = ..., theta: Range = ..., p: Value = ..., seed: Optional[int] = ...,
          horizon: Optional[Value] = ..., engine: str = ..., threads: Optional[int] = ...,
          jobs: bool = ..., shard: Optional[Tuple[int, int]] = ..., *,
          task_stats: Literal[True], analysis: Tests, progress: bool = ...,
          **options: Optional[Value]) -> AnalysedTables: ...


@overload
def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = ..., theta: Range = ..., p: Value = ..., seed: Optional[int] = ...,
          horizon: Optional[Value] = ..., engine: str = ..., threads: Optional[int] = ...,
          jobs: bool = ..., shard: Optional[Tuple[int, int]] = ...,
          task_stats: bool = ..., analysis: Optional[Tests] = ..., progress: bool = ...,
          **options: Optional[Value]) -> BatchResult: ...


def batch(utilization: Range, cores: Range, periods: Periods, tasks: int, task_sets: int,
          h: Range = (1, 8, 1), theta: Range = ("1", "40", "1"), p: Value = 0.5,
          seed: Optional[int] = None, horizon: Optional[Value] = None, engine: str = "exact",
          threads: Optional[int] = None, jobs: bool = False,
          shard: Optional[Tuple[int, int]] = None, task_stats: bool = False,
          analysis: Optional[Tests] = None, progress: bool = False,
          **options: Optional[Value]) -> BatchResult:
    """The rows -a writes: `utilization` (normalised, of M) and `cores` are (min, max, step)
    ranges, `periods` a list of (Tmin, Tmax) pairs in ms, `tasks` the most tasks of a set,
    `task_sets` the sets per (utilisation, M, pair), in groups of five; h (SMs), theta (ms),
    p, horizon (ms), threads and jobs as for sweep(); shard (k, n) runs part k of n.

    The rows' frame is returned, unless asked for more: with task_stats=True a RunTables
    of the rows and the task statistics -taskStats writes; with analysis (a list of test
    names, or "all") an AnalysedRows of the rows and the frame -analysisFile holds; with
    both an AnalysedTables of the three."""
    umin, umax, ustep = _range(utilization)
    mmin, mmax, mstep = _range(cores)
    pairs = _period_pairs(periods)
    named: Named = [
        ("-utilMin", umin), ("-utilMax", umax), ("-utilStep", ustep), ("-Mmin", mmin),
        ("-Mmax", mmax), ("-Mstep", mstep), ("-tminset", [pair[0] for pair in pairs]),
        ("-tmaxset", [pair[1] for pair in pairs]), ("-n", tasks), ("-taskSets", task_sets),
        ("-shard", None if shard is None else "%s/%s" % _pair(shard, "shard", "(k, n)")),
        ("-taskStats", "" if task_stats else None),
        ("-analysis", None if analysis is None else _tests(analysis)),
        ("-analysisFile", None if analysis is None else "")]
    named += _sweep_named(None, h, theta, p, seed, horizon, engine, threads, jobs)
    used, text, task_text, skips, verdicts = _native.batch(_options("batch", named, options),
                                                           progress)
    more = {} if shard is None else {"shard": tuple(shard)}
    rows = _with_run(_results_frame(text, "the batch"), used, engine, skips, **more)
    if analysis is None:
        return RunTables(rows, _task_stats_frame(rows, task_text)) if task_stats else rows
    frame = _analysis_frame(verdicts)
    frame.attrs.update(rows.attrs)
    if task_stats:
        return AnalysedTables(rows, _task_stats_frame(rows, task_text), frame)
    return AnalysedRows(rows, frame)


def read_results(path: Path) -> pandas.DataFrame:
    """The frame of a results file of -s or -a, with or without the job columns (times
    in ms); its attrs hold what the record beside it (FILE.meta) says, when there is one."""
    with open(path, "rb") as source:
        text = source.read()
    frame = _results_frame(text, os.fspath(path))
    record = stats.read_meta(os.fspath(path) + ".meta")
    if record is not None:
        frame.attrs.update(stats.meta_attrs(record))
    return frame


def write_results(frame: pandas.DataFrame, path: Path) -> None:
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

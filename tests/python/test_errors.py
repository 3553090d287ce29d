"""Each kind of failure raises its Python exception with the program's message."""

import pandas
import pytest

import smsweep
from conftest import EXAMPLE


def example():
    return smsweep.read_task_set(EXAMPLE)


def tasks(*rows):
    return pandas.DataFrame(rows, columns=["cost", "period", "deadline"])


SWEEP = dict(cores=4, h=(1, 2, 1), theta=(1, 4, 1), seed=1)
BATCH = dict(utilization=(0.5, 0.5, 0), cores=(2, 2, 1), periods=[(10, 100)], tasks=4,
             task_sets=5, h=(1, 2, 1), theta=(1, 4, 1), horizon=1000, seed=1)

# (label, call, exception, message it starts with)
CASES = [
    ("a count that is negative", lambda: smsweep.sweep(example(), **{**SWEEP, "cores": -1}),
     ValueError, "Invalid value for -m: -1"),
    ("a count given as a float", lambda: smsweep.sweep(example(), **{**SWEEP, "cores": 4.0}),
     ValueError, "Invalid value for -m: 4.0"),
    ("an infinite Theta", lambda: smsweep.sweep(example(), **{**SWEEP, "theta": (1, "inf", 1)}),
     ValueError, "Invalid value for -Tmax: inf"),
    ("a failed check of -s", lambda: smsweep.sweep(example(), **{**SWEEP, "cores": 0}),
     ValueError, "Missing number of cores"),
    ("every failed check, one per line",
     lambda: smsweep.sweep(example(), **{**SWEEP, "h": (3, 2, 1), "theta": (5, 4, 1)}),
     ValueError, "Hmin must be leq than Hmax\nthetaMin must be leq thetaMax"),
    ("an option of other modes", lambda: smsweep.sweep(example(), **SWEEP, generator="discard"),
     ValueError, "-generator applies to -t and -a only"),
    ("an unknown engine", lambda: smsweep.sweep(example(), **SWEEP, engine="fast"),
     ValueError, "Unknown engine (must be exact or streaming)"),
    ("a shard without a seed", lambda: smsweep.batch(**{**BATCH, "seed": None}, shard=(0, 2)),
     ValueError, "Missing seed (every shard of a batch needs the same -seed)"),
    ("a shard past the last", lambda: smsweep.batch(**BATCH, shard=(3, 3)),
     ValueError, "Invalid value for -shard: 3/3"),
    ("a period below 1 ms for -t",
     lambda: smsweep.generate(cores=4, tasks=5, utilization=0.5, period_min=0.5, period_max=10),
     ValueError, "Tmin must be at least 1"),
    ("an unknown keyword", lambda: smsweep.sweep(example(), **SWEEP, colour="red"),
     TypeError, "sweep() got an unexpected keyword argument 'colour'"),
    ("an option given twice", lambda: smsweep.sweep(example(), **SWEEP, m=4),
     TypeError, "sweep() got -m twice"),
    ("a hyperperiod too long to simulate whole",
     lambda: smsweep.sweep(tasks((1, 2147483647, 10), (1, 2147483646, 10)), **SWEEP),
     ValueError, "the hyperperiod of the task set is "),
    ("runs that would not fit in memory",
     lambda: smsweep.sweep(tasks((0.1, 1, 1), (1, 2147483647, 10)), **SWEEP),
     MemoryError, "the task set: a run over 2147483647 ms holds about"),
    ("a Theta skipped for the traced H",
     lambda: smsweep.trace(tasks((90, 100, 100)), cores=1, h=1, theta=0.5, p=1, seed=2),
     ValueError, "Trace Theta 0.5 ms is skipped at H 1 with seed 2: it is shorter than"),
    ("a traced H outside the sweep",
     lambda: smsweep.trace(example(), cores=4, h=(1, 2, 1), theta=25, trace_h=3, trace_theta=25),
     ValueError, "Trace H 3 is not an H of the sweep (Hmin 1 to Hmax 2 in steps of 1)"),
    ("a task of the frame out of range",
     lambda: smsweep.sweep(tasks((1, 10, 10), (1, 0.5, 10)), **SWEEP),
     ValueError, "row 1: period must be at least 1 ms (got 0.500000)"),
    ("a task set of no tasks", lambda: smsweep.sweep(tasks(), **SWEEP),
     ValueError, "the task set holds no tasks"),
    # Values that would run but make no sense are refused as the program refuses them.
    ("a probability above 1", lambda: smsweep.sweep(example(), **{**SWEEP, "p": 1.5}),
     ValueError, "Probability to select a task to issue a lock req must be at most 1 (got 1.5)"),
    ("a period pair with Tmin above Tmax", lambda: smsweep.batch(**{**BATCH, "periods": (100, 10)}),
     ValueError, "Tmin must be less than Tmax of period pair 0 (-tminset 100, -tmaxset 10)"),
    ("a granularity above the periods",
     lambda: smsweep.generate(cores=4, tasks=5, utilization=0.5, period_min=10, period_max=100,
                              period_granularity=1000),
     ValueError, "Period granularity 1000 ms is above Tmax 100 ms: every period would be 1000 ms"),
    ("-force outside a shard", lambda: smsweep.batch(**BATCH, force=1),
     ValueError, "-force applies to -a with -shard only"),
    ("an option of -s given to generate",
     lambda: smsweep.generate(cores=4, tasks=5, utilization=0.5, period_min=10, period_max=100,
                              threads=2),
     ValueError, "-threads applies to -s and -a only"),
    ("a set the generator cannot draw",
     lambda: smsweep.generate(cores=4, tasks=4, utilization=0.999, period_min=10, period_max=100,
                              generator="discard", seed=1),
     ValueError, "-generator discard drew no 4 utilisations"),
    # Arguments of the wrong type.
    ("a task set that is not a frame", lambda: smsweep.sweep([[1, 10, 10]], **SWEEP),
     TypeError, "the task set is a pandas DataFrame, not list"),
    ("results that are not a frame", lambda: smsweep.write_results({"TS": [0]}, "unused.csv"),
     TypeError, "the frame of results is a pandas DataFrame, not dict"),
    ("periods of one number", lambda: smsweep.batch(**{**BATCH, "periods": 10}),
     TypeError, "periods is a (Tmin, Tmax) pair or a list of them, not 10"),
    ("a period pair of one period", lambda: smsweep.batch(**{**BATCH, "periods": [(10,)]}),
     TypeError, "each of periods is a (Tmin, Tmax) pair, not (10,)"),
    ("a shard of three parts", lambda: smsweep.batch(**BATCH, shard=(1, 2, 3)),
     TypeError, "shard is (k, n), not (1, 2, 3)"),
]


@pytest.mark.parametrize("label, call, error, message", CASES, ids=[c[0] for c in CASES])
def test_a_bad_call_raises_the_program_message(label, call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message), str(raised.value)


def test_files_raise_what_the_system_says_and_the_reader_the_line_at_fault(tmp_path):
    with pytest.raises(FileNotFoundError):
        smsweep.read_task_set(tmp_path / "absent.csv")
    with pytest.raises(IsADirectoryError):
        smsweep.write_task_set(example(), tmp_path)
    bad = tmp_path / "bad.csv"
    bad.write_text("cost,period,deadline\n1,10,10\n1,0.5,10\n")
    with pytest.raises(ValueError, match=r"^%s:3: period must be at least 1 ms \(got 0\.500000\)$"
                       % str(bad).replace(".", r"\.")):
        smsweep.read_task_set(bad)
    bad.write_text("cost,period,deadline\n1,1e999,10\n")
    with pytest.raises(ValueError, match=":2: period: stod argument out of range$"):
        smsweep.read_task_set(bad)
    with pytest.raises(ValueError, match="is not a results file"):
        smsweep.read_results(EXAMPLE)
    rows = smsweep.sweep(example(), cores=4, h=2, theta=30, seed=3, horizon=100)
    assert len(rows) == rows["SMLP"].nunique()  # one row per SM policy
    with pytest.raises(ValueError, match="^no SM policy has the SMLP value -1$"):
        smsweep.write_results(rows.assign(SMLP=-1), tmp_path / "rows.csv")
    with pytest.raises(ValueError, match="row 0: deadline must be positive"):
        smsweep.write_task_set(tasks((1, 10, 0)), tmp_path / "ts.csv")
    assert not (tmp_path / "ts.csv").exists()

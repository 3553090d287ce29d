"""The module's frames and files equal the program's, byte for byte."""

import json

import pandas
import pytest

import smsweep
from conftest import EXAMPLE

# The README's sweep and batch, as program options and as keywords.
SWEEP_OPTIONS = ["-m", 4, "-Hmin", 1, "-Hmax", 8, "-Hstep", 1, "-Tmin", 1, "-Tmax", 40,
                 "-Tstep", 1, "-p", 0.5, "-seed", 1]
SWEEP_KEYWORDS = dict(cores=4, h=(1, 8, 1), theta=(1, 40, 1), p=0.5, seed=1)
BATCH_OPTIONS = {"-utilMin": 0.3, "-utilMax": 0.7, "-utilStep": 0.2, "-Mmin": 2, "-Mmax": 4,
                 "-Mstep": 2, "-tminset": 10, "-tmaxset": 100, "-n": 10, "-taskSets": 10,
                 "-Hmin": 1, "-Hmax": 8, "-Hstep": 1, "-Tmin": 1, "-Tmax": 10, "-Tstep": 1,
                 "-p": 0.5, "-horizon": 10000, "-seed": 5}


def batch_arguments(**changes):
    """The program's arguments of BATCH_OPTIONS with `changes` ("-tminset": [10, 20])."""
    options = {**BATCH_OPTIONS, **{"-" + name: value for name, value in changes.items()}}
    return [text for option, value in options.items()
            for text in [option, *(value if isinstance(value, list) else [value])]]


BATCH_KEYWORDS = dict(utilization=(0.3, 0.7, 0.2), cores=(2, 4, 2), periods=[(10, 100)],
                      tasks=10, task_sets=10, h=(1, 8, 1), theta=(1, 10, 1), p=0.5,
                      horizon=10000, seed=5)


@pytest.mark.parametrize("label, options, keywords", [
    ("README sweep", [], {}),
    ("job columns, streaming engine", ["-jobs", 1, "-engine", "streaming"],
     dict(jobs=True, engine="streaming")),
    ("Theta typed as decimals, one thread", ["-Tmin", "0.3", "-Tmax", "3.0", "-Tstep", "0.3",
                                             "-threads", 1],
     dict(theta=("0.3", "3.0", "0.3"), threads=1)),
    ("Theta as floats, horizon", ["-Tmin", "0.3", "-Tmax", "3.0", "-Tstep", "0.3",
                                  "-horizon", 500],
     dict(theta=(0.3, 3.0, 0.3), horizon=500.0)),
])
def test_sweep_writes_the_file_of_the_program(tmp_path, program, label, options, keywords):
    program("-s", "-i", EXAMPLE, "-o", tmp_path / "program.csv", *SWEEP_OPTIONS, *options)
    frame = smsweep.sweep(smsweep.read_task_set(EXAMPLE), **{**SWEEP_KEYWORDS, **keywords})
    smsweep.write_results(frame, tmp_path / "module.csv")
    expected = (tmp_path / "program.csv").read_bytes()
    assert (tmp_path / "module.csv").read_bytes() == expected, label
    assert frame.attrs["seed"] == 1
    pandas.testing.assert_frame_equal(frame, smsweep.read_results(tmp_path / "program.csv"))


@pytest.mark.parametrize("label, changes, keywords", [
    ("README batch", {}, {}),
    ("job columns", {"jobs": 1}, dict(jobs=True)),
    ("shard 1 of 3", {"shard": "1/3"}, dict(shard=(1, 3))),
    ("later options as keywords", {"generator": "randfixedsum", "periodGranularity": 10},
     dict(generator="randfixedsum", period_granularity=10)),
    ("two period pairs, streaming",
     {"tminset": [10, 20], "tmaxset": [100, 200], "taskSets": 5, "engine": "streaming"},
     dict(periods=[(10, 100), (20, 200)], task_sets=5, engine="streaming")),
])
def test_batch_writes_the_file_of_the_program(tmp_path, program, label, changes, keywords):
    program("-a", "-o", tmp_path / "program.csv", *batch_arguments(**changes))
    frame = smsweep.batch(**{**BATCH_KEYWORDS, **keywords})
    smsweep.write_results(frame, tmp_path / "module.csv")
    assert (tmp_path / "module.csv").read_bytes() == (tmp_path / "program.csv").read_bytes(), label
    pandas.testing.assert_frame_equal(frame, smsweep.read_results(tmp_path / "program.csv"))


@pytest.mark.parametrize("options, keywords", [
    ([], {}), (["-generator", "discard", "-periodGranularity", 5],
               dict(generator="discard", period_granularity=5))])
def test_generate_gives_the_task_set_of_the_program(tmp_path, program, options, keywords):
    out = program("-t", "-o", tmp_path / "program.csv", "-m", 4, "-tmin", 10, "-tmax", 1000,
                  "-n", 10, "-u", 0.5, "-seed", 1, *options)
    frame = smsweep.generate(cores=4, tasks=10, utilization=0.5, period_min=10,
                             period_max=1000, seed=1, **keywords)
    assert out.startswith("Seed: 1\n") and frame.attrs["seed"] == 1
    smsweep.write_task_set(frame, tmp_path / "module.csv")
    assert (tmp_path / "module.csv").read_bytes() == (tmp_path / "program.csv").read_bytes()
    # The frame holds the file's values, so a sweep of it is a sweep of the file.
    pandas.testing.assert_frame_equal(frame, smsweep.read_task_set(tmp_path / "program.csv"))


@pytest.mark.parametrize("options, keywords", [
    (["-Hmin", 4, "-Hmax", 4, "-Tmin", 25, "-Tmax", 25], dict(h=4, theta=25)),
    (["-Hmin", 1, "-Hmax", 8, "-Tmin", 1, "-Tmax", 40, "-traceH", 4, "-traceTheta", 25],
     dict(h=(1, 8, 1), theta=(1, 40, 1), trace_h=4, trace_theta=25)),
])
def test_trace_is_the_trace_of_the_program(tmp_path, program, options, keywords):
    program("-s", "-i", EXAMPLE, "-o", tmp_path / "rows.csv", "-m", 4, "-Hstep", 1, "-Tstep", 1,
            "-p", 0.5, "-seed", 4, "-horizon", 150, "-trace", tmp_path / "program.json", *options)
    arguments = dict(cores=4, p=0.5, seed=4, horizon=150, **keywords)
    task_set = smsweep.read_task_set(EXAMPLE)
    smsweep.trace(task_set, path=tmp_path / "module.json", **arguments)
    expected = (tmp_path / "program.json").read_bytes()
    assert (tmp_path / "module.json").read_bytes() == expected
    assert smsweep.trace(task_set, **arguments) == json.loads(expected)


INTEGER_COLUMNS = ["TS", "n", "M", "H", "SMLP", "dlmiss"]
REAL_COLUMNS = ["u", "Tmin", "Tmax", "Theta", "wpiblock"]


@pytest.mark.parametrize("mode, jobs", [("-s", 0), ("-s", 1), ("-a", 0), ("-a", 1)])
def test_read_results_gives_typed_columns(tmp_path, program, mode, jobs):
    path = tmp_path / "results.csv"
    if mode == "-s":
        program("-s", "-i", EXAMPLE, "-o", path, *SWEEP_OPTIONS, "-Hmax", 2, "-jobs", jobs)
    else:
        program("-a", "-o", path, *batch_arguments(taskSets=5, jobs=jobs))
    frame = smsweep.read_results(path)
    expected = dict.fromkeys(INTEGER_COLUMNS, "int64") | dict.fromkeys(REAL_COLUMNS, "float64")
    if jobs:
        expected |= {"jobs": "int64", "unfinished": "int64", "umax": "float64",
                     "usum": "float64"}
    assert {name: str(dtype) for name, dtype in frame.dtypes.items()} == expected
    assert list(frame.columns) == (path.read_text().split("\n", 1)[0].split(","))
    assert len(frame) == len(path.read_text().splitlines()) - 1 > 0


def test_every_column_of_the_program_has_its_dtype(tmp_path, program):
    headers = []
    for jobs in (0, 1):
        path = tmp_path / ("jobs-%d.csv" % jobs)
        program("-s", "-i", EXAMPLE, "-o", path, *SWEEP_OPTIONS, "-Hmax", 1, "-jobs", jobs)
        headers.append(path.read_text().split("\n", 1)[0].split(","))
    assert list(smsweep.RESULT_DTYPES) == headers[1]
    assert [name for name in headers[1] if name not in smsweep.COLUMN_GROUPS] == headers[0]


@pytest.mark.parametrize("mode", ["-s", "-a"])
def test_task_stats_are_the_rows_of_the_program(tmp_path, program, mode):
    stats = tmp_path / "stats.csv"
    if mode == "-s":
        program("-s", "-i", EXAMPLE, "-o", tmp_path / "rows.csv", *SWEEP_OPTIONS, "-Hmax", 2,
                "-taskStats", stats)
        rows, frame = smsweep.sweep(smsweep.read_task_set(EXAMPLE),
                                    **{**SWEEP_KEYWORDS, "h": (1, 2, 1)}, task_stats=True)
    else:
        program("-a", "-o", tmp_path / "rows.csv", *batch_arguments(taskSets=5),
                "-taskStats", stats)
        rows, frame = smsweep.batch(**{**BATCH_KEYWORDS, "task_sets": 5}, task_stats=True)
    pandas.testing.assert_frame_equal(rows, smsweep.read_results(tmp_path / "rows.csv"))
    expected = pandas.read_csv(stats, dtype=smsweep.TASK_STATS_DTYPES,
                               float_precision="round_trip")
    assert list(frame.columns) == stats.read_text().split("\n", 1)[0].split(",")
    assert len(frame) > len(rows)
    pandas.testing.assert_frame_equal(frame, expected)

"""The package's types: the stub of the native part names what the native
part has, and sweep() and batch() return one type by their flags, the frame
alone unless more is asked for."""

import ast
import pathlib

import pandas
import pytest

import smsweep
from conftest import EXAMPLE, ROOT

STUB = ROOT / "src" / "python" / "smsweep" / "_native.pyi"
SMALL_SWEEP = dict(cores=4, h=(1, 2, 1), theta=(10, 20, 5), seed=3, horizon=1000)
SMALL_BATCH = dict(utilization=(0.5, 0.7, 0.2), cores=(2, 2, 1), periods=[(10, 100)], tasks=4,
                   task_sets=5, h=(1, 2, 1), theta=(5, 10, 5), horizon=1000, seed=1)


def stub_functions(path: pathlib.Path):
    """{name: [argument names]} of the functions of a stub file."""
    tree = ast.parse(path.read_text())
    return {node.name: [argument.arg for argument in node.args.args]
            for node in tree.body if isinstance(node, ast.FunctionDef)}


def native_functions():
    """{name: [argument names]} of the native part, from the signature line
    pybind11 puts first in each function's docstring."""
    functions = {}
    for name in dir(smsweep._native):
        function = getattr(smsweep._native, name)
        if name.startswith("_") or not callable(function):
            continue
        signature = function.__doc__.splitlines()[0]
        assert signature.startswith(name + "("), signature
        # "sweep(cost: List[float], ..., trace_path: Optional[str]) -> tuple": each argument
        # is "name: type", the types holding no ": ".
        inside = signature[len(name) + 1:signature.rindex(") -> ")]
        functions[name] = [part.split(": ")[0].split(", ")[-1] for part in inside.split(": ")[:-1]]
    return functions


def test_the_stub_has_every_function_of_the_native_part_with_its_arguments():
    stub = stub_functions(STUB)
    assert stub == native_functions()
    assert stub["sweep"] == ["cost", "period", "deadline", "options", "traced", "progress",
                             "trace_path"]


def frames_equal(one, other):
    pandas.testing.assert_frame_equal(one, other)
    assert one.attrs == other.attrs


def test_a_sweeps_rows_come_alone_or_with_the_task_statistics_by_name():
    task_set = smsweep.read_task_set(EXAMPLE)
    rows = smsweep.sweep(task_set, **SMALL_SWEEP)
    assert type(rows) is pandas.DataFrame and len(rows) > 0
    tables = smsweep.sweep(task_set, task_stats=True, **SMALL_SWEEP)
    assert type(tables) is smsweep.RunTables and tables._fields == ("results", "task_stats")
    frames_equal(tables.results, rows)
    assert tables.task_stats.attrs == rows.attrs
    assert len(tables.task_stats) == len(rows) * len(task_set)


# (label, keywords, the type batch() returns, its fields) of every combination of the flags.
BATCH_CASES = [
    ("rows", {}, pandas.DataFrame, None),
    ("task statistics", dict(task_stats=True), smsweep.RunTables, ("results", "task_stats")),
    ("analysis", dict(analysis="all"), smsweep.AnalysedRows, ("results", "analysis")),
    ("both", dict(task_stats=True, analysis=["gfb", "rta"]), smsweep.AnalysedTables,
     ("results", "task_stats", "analysis")),
]


@pytest.fixture(scope="module")
def batches():
    """{label: what batch() returned} of BATCH_CASES, on SMALL_BATCH."""
    return {label: smsweep.batch(**SMALL_BATCH, **keywords)
            for label, keywords, _, _ in BATCH_CASES}


@pytest.mark.parametrize("label, keywords, kind, fields", BATCH_CASES,
                         ids=[case[0] for case in BATCH_CASES])
def test_a_batch_returns_one_type_by_its_flags(batches, label, keywords, kind, fields):
    result = batches[label]
    assert type(result) is kind
    if fields is None:
        return
    assert result._fields == fields
    # Each frame is the one the other calls give, with the rows' attrs.
    rows = batches["rows"]
    frames_equal(result.results, rows)
    if "task_stats" in fields:
        frames_equal(result.task_stats, batches["task statistics"].task_stats)
        assert result.task_stats.attrs == rows.attrs and len(result.task_stats) > len(rows)
    if "analysis" in fields:
        tests = ["gfb", "rta"] if keywords["analysis"] != "all" else ["gfb", "bak", "bcl", "rta"]
        assert list(result.analysis.columns)[8:len(tests) + 8] == tests
        assert result.analysis.attrs == rows.attrs
        shared = batches["analysis"].analysis[list(result.analysis.columns)]
        frames_equal(result.analysis, shared)

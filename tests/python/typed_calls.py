"""Calls of the module whose types a type checker must see as written: mypy
checks this file (pyproject.toml's [tool.mypy]; tests/python/
venv_install_test.sh against the installed package). Never run: the
function is not called."""

from typing import Any, Dict, Tuple, Union

import pandas
from typing_extensions import assert_type

import smsweep


def calls(task_set: pandas.DataFrame, flag: bool) -> None:
    # One type per call, by the flags as written.
    assert_type(smsweep.sweep(task_set, 4), pandas.DataFrame)
    assert_type(smsweep.sweep(task_set, 4, h=(1, 2, 1), theta="0.5", task_stats=False),
                pandas.DataFrame)
    tables = smsweep.sweep(task_set, 4, task_stats=True)
    assert_type(tables, smsweep.RunTables)
    assert_type(tables.results, pandas.DataFrame)
    assert_type(smsweep.sweep(task_set, 4, task_stats=flag),
                Union[pandas.DataFrame, smsweep.RunTables])

    assert_type(smsweep.batch((0.5, 0.7, 0.1), (2, 4, 2), [(10, 100)], 8, 5), pandas.DataFrame)
    assert_type(smsweep.batch(0.5, 4, (10, 100), 8, 5, task_stats=True), smsweep.RunTables)
    assert_type(smsweep.batch(0.5, 4, (10, 100), 8, 5, analysis="all"), smsweep.AnalysedRows)
    assert_type(smsweep.batch(0.5, 4, (10, 100), 8, 5, task_stats=True, analysis=["gfb", "rta"]),
                smsweep.AnalysedTables)
    assert_type(smsweep.batch(0.5, 4, (10, 100), 8, 5, shard=(1, 2), period_granularity=10),
                pandas.DataFrame)
    assert_type(smsweep.batch(0.5, 4, (10, 100), 8, 5, task_stats=flag), smsweep.BatchResult)

    assert_type(smsweep.trace(task_set, 4, 4, 25, seed=4), Dict[str, Any])
    assert_type(smsweep.trace(task_set, 4, 4, 25, seed=4, path="trace.json"), None)
    assert_type(smsweep.analysis(task_set, 4, tests=["gfb"]).attrs, Any)
    assert_type(smsweep.stats.wilson(3, 10), Tuple[float, float])

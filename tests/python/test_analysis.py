"""smsweep.analysis and batch(analysis=...): the verdicts of the global-EDF
tests as frames, the same as the program's -analysisFile."""

import pandas
import pytest

import smsweep

BATCH = ["-a", "-utilMin", 0.3, "-utilMax", 0.9, "-utilStep", 0.3, "-Mmin", 2, "-Mmax", 4,
         "-Mstep", 2, "-tminset", 10, "-tmaxset", 100, "-n", 8, "-taskSets", 5, "-Hmin", 1,
         "-Hmax", 1, "-Hstep", 1, "-Tmin", 1, "-Tmax", 1, "-Tstep", 1, "-p", 1e-300,
         "-periodGranularity", 10, "-seed", 5]
BATCH_KEYWORDS = dict(utilization=(0.3, 0.9, 0.3), cores=(2, 4, 2), periods=[(10, 100)],
                      tasks=8, task_sets=5, h=1, theta=1, p=1e-300, period_granularity=10,
                      seed=5)


def halves(extra_cost=0.0):
    """Three tasks of utilisation 0.5, the first with `extra_cost` ms more."""
    return pandas.DataFrame({"cost": [1.0 + extra_cost, 1.0, 1.0], "period": [2.0] * 3,
                             "deadline": [2.0] * 3})


def test_a_set_at_every_bound_is_accepted_and_one_unit_above_is_not():
    # 1.5 = 2 - 0.5 (GFB), = 2 (1 - 0.5) + 0.5 (BAK), BCL's equality with a
    # qualifying task, RTA's bound 2 ms for every task.
    at = smsweep.analysis(halves(), 2)
    assert list(at.columns) == ["TS", "n", "u", "Tmin", "Tmax", "M", "usum", "umax", "gfb",
                                "bak", "bcl", "rta", "rtaRatio"]
    assert at.loc[0, ["gfb", "bak", "bcl", "rta"]].tolist() == [1, 1, 1, 1]
    assert at.loc[0, "rtaRatio"] == 1.0
    assert at.attrs["rta_bounds"] == [2.0, 2.0, 2.0]
    above = smsweep.analysis(halves(1e-6), 2, tests=["rta", "gfb"])
    assert list(above.columns)[8:] == ["gfb", "rta", "rtaRatio"]
    assert above.loc[0, ["gfb", "rta"]].tolist() == [0, 0]
    assert above.loc[0, "rtaRatio"] == float("inf")
    assert "rta_bounds" not in smsweep.analysis(halves(), 2, tests=["bak"]).attrs


@pytest.mark.parametrize("tests, message", [
    (["gfb", "edf"], "unknown analysis 'edf'"),
    ("", "unknown analysis ''"),
])
def test_an_unknown_test_is_refused(tests, message):
    with pytest.raises(ValueError, match=message):
        smsweep.analysis(halves(), 2, tests=tests)


def test_a_batchs_analysis_is_the_programs_file(tmp_path, program):
    path = tmp_path / "analysis.csv"
    program(*BATCH, "-o", tmp_path / "rows.csv", "-analysis", "all", "-analysisFile", path)
    rows, frame = smsweep.batch(**BATCH_KEYWORDS, analysis="all")
    expected = pandas.read_csv(path, dtype=smsweep.ANALYSIS_DTYPES, float_precision="round_trip")
    pandas.testing.assert_frame_equal(frame, expected)
    pandas.testing.assert_frame_equal(rows, smsweep.read_results(tmp_path / "rows.csv"))
    assert frame.attrs["seed"] == 5
    # With the task statistics the analysis comes last.
    rows, stats, last = smsweep.batch(**BATCH_KEYWORDS, task_stats=True, analysis=["bcl"])
    assert list(last.columns)[8:] == ["bcl"]
    assert last["bcl"].tolist() == frame["bcl"].tolist()

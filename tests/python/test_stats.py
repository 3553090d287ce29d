"""smsweep.stats: populations held fixed, shares with Wilson bounds, paired
differences with their intervals, and the run's record in attrs."""

import itertools
import json

import numpy
import pandas
import pytest

import smsweep
from smsweep import stats
from conftest import EXAMPLE

# Six task sets at H 2, Theta 10: misses under SMLP 0 and SMLP 1, so that
# SMLP 1 - SMLP 0 is -3, -1, 0, 0, 2, -4 (better in 3, equal in 2, worse in
# 1; mean -1, standard deviation sqrt(4.8)). At Theta 5 set 5 has no row.
MISSES_0 = [3, 1, 0, 1, 0, 4]
MISSES_1 = [0, 0, 0, 1, 2, 0]
DIFFERENCES = numpy.array([-3, -1, 0, 0, 2, -4], dtype=float)


def hand_frame():
    rows = []
    for theta, sets in ((10.0, range(6)), (5.0, range(5))):
        for ts in sets:
            for smlp, misses in ((1, MISSES_1), (0, MISSES_0)):
                rows.append(dict(TS=ts, n=6, u=0.5, Tmin=10.0, Tmax=100.0, M=2, H=2, Theta=theta,
                                 SMLP=smlp, wpiblock=float(misses[ts]),
                                 dlmiss=misses[ts] + (theta == 5.0)))
    return pandas.DataFrame(rows)


def test_paired_summary_of_six_sets_with_a_t_interval_checked_by_hand():
    table = stats.paired(hand_frame(), "dlmiss", by=["H", "Theta"], population="each", interval="t")
    row = table[table["Theta"] == 10.0].iloc[0]
    # -1 -+ t(0.975, 5) sqrt(4.8 / 6) = -1 -+ 2.570582 x 0.894427
    assert (row["n"], row["mean"]) == (6, -1.0)
    assert row["low"] == pytest.approx(-3.299198, abs=1e-6)
    assert row["high"] == pytest.approx(1.299198, abs=1e-6)
    assert (row["better"], row["equal"], row["worse"]) == pytest.approx((3 / 6, 2 / 6, 1 / 6))
    assert table.attrs["interval"] == "t"
    # At Theta 5 every set has one more miss under both: the same differences.
    assert table[table["Theta"] == 5.0].iloc[0]["mean"] == pytest.approx(DIFFERENCES[:5].mean())


def test_seeded_bootstrap_gives_the_same_interval_twice_near_the_exact_bootstrap():
    # Every one of the 6^6 resamples, equally likely: the exact bootstrap.
    means = DIFFERENCES[numpy.array(list(itertools.product(range(6), repeat=6)))].mean(axis=1)
    exact = numpy.quantile(means, [0.025, 0.975])
    first = stats.mean_interval(DIFFERENCES, "bootstrap", seed=7, resamples=20000)
    assert first == stats.mean_interval(DIFFERENCES, "bootstrap", seed=7, resamples=20000)
    # The means lie on a grid of 1/6: the seeded quantiles within one step.
    assert first == pytest.approx(tuple(exact), abs=1 / 6 + 1e-9)
    table = stats.paired(hand_frame(), "dlmiss", by=["Theta"], seed=7, resamples=20000)
    again = stats.paired(hand_frame(), "dlmiss", by=["Theta"], seed=7, resamples=20000)
    pandas.testing.assert_frame_equal(table, again)
    assert table.attrs["interval"] == "bootstrap" and table.attrs["bootstrap_seed"] == 7
    # One set gives no interval; equal differences an interval of no width.
    assert numpy.isnan(stats.mean_interval([2.0], "bootstrap")).all()
    assert stats.mean_interval([2.0] * 5, "bootstrap") == (2.0, 2.0)
    with pytest.raises(ValueError, match="interval is one of"):
        stats.mean_interval(DIFFERENCES, "normal")
    with pytest.raises(ValueError, match="missratio needs the job columns"):
        stats.paired(hand_frame(), "missratio")


@pytest.mark.parametrize("df, quantile", [
    (1, 12.7062), (2, 4.3027), (3, 3.1824), (5, 2.5706), (10, 2.2281), (30, 2.0423), (100, 1.9840),
    (101, 1.9837), (1000, 1.9623)])
def test_t_quantiles_are_those_of_the_tables(df, quantile):
    assert stats.t_quantile(0.975, df) == pytest.approx(quantile, abs=1e-4)


def test_schedulability_over_the_common_population_leaves_out_the_set_without_every_theta():
    frame = hand_frame()
    kept, left_out = stats.fixed_population(frame)
    assert sorted(kept["TS"].unique()) == [0, 1, 2, 3, 4]
    assert left_out[["TS", "missing", "reason"]].values.tolist() == [
        [5, 2, "no row at H 2 Theta 5"]]
    common = stats.schedulability(frame, by=["SMLP", "Theta"]).set_index(["SMLP", "Theta"])
    each = stats.schedulability(frame, by=["SMLP", "Theta"], population="each").set_index(
        ["SMLP", "Theta"])
    # SMLP 1 at Theta 10: sets 0, 1, 2 (and 5, only counted under "each") have no miss.
    assert common.loc[(1, 10.0), ["n", "no_miss"]].tolist() == [5, 3]
    assert each.loc[(1, 10.0), ["n", "no_miss"]].tolist() == [6, 4]
    assert (common["n"] == 5).all() and each.loc[(1, 5.0), "n"] == 5
    bounds = common.loc[(1, 10.0), ["wilson_low", "wilson_high"]].tolist()
    assert bounds == pytest.approx([0.2307, 0.8824], abs=1e-4)
    assert common.attrs["population"] == "common" and common.attrs["left_out"] == 1
    # Within each Theta apart, every set has all it needs.
    assert stats.schedulability(frame, by=["SMLP", "Theta"], within=["Theta"]).set_index(
        ["SMLP", "Theta"]).loc[(1, 10.0), "n"] == 6
    with pytest.raises(ValueError, match="population is one of"):
        stats.schedulability(frame, population="all")


def test_a_sweep_whose_every_configuration_is_skipped_warns_with_the_counts(tmp_path, program):
    reason = "(H, Theta) configurations with Theta shorter than the longest critical section drawn"
    keywords = dict(cores=4, h=(1, 2, 1), theta=(2, 10, 4), p=0.5, seed=1)
    with pytest.warns(UserWarning, match=r"^no rows: skipped 6 \(H, Theta\) configurations"):
        rows = smsweep.sweep(smsweep.read_task_set(EXAMPLE), **keywords)
    assert rows.empty
    assert rows.attrs["skips"] == {reason: 6} and rows.attrs["skipped"] == 6
    assert rows.attrs["engine"] == "exact" and rows.attrs["seed"] == 1
    with pytest.warns(UserWarning, match="every configuration was skipped: skipped 6"):
        assert stats.schedulability(rows).empty
    # The program's file, read back, carries its record.
    path = tmp_path / "rows.csv"
    program("-s", "-i", EXAMPLE, "-o", path, "-m", 4, "-Hmin", 1, "-Hmax", 2, "-Hstep", 1,
            "-Tmin", 2, "-Tmax", 10, "-Tstep", 4, "-p", 0.5, "-seed", 1)
    frame = smsweep.read_results(path)
    assert {key: frame.attrs[key] for key in ("seed", "engine", "skipped", "skips", "version")} == {
        "seed": 1, "engine": "exact", "skipped": 6, "skips": {reason: 6},
        "version": rows.attrs["version"]}
    assert frame.attrs["meta"]["mode"] == "-s"


def test_batch_frames_carry_the_run_and_read_without_a_record(tmp_path):
    rows = smsweep.batch(utilization=(0.5, 0.5, 0), cores=(2, 2, 1), periods=[(10, 100)], tasks=4,
                         task_sets=5, h=(1, 2, 1), theta=(5, 10, 5), horizon=1000, seed=1,
                         engine="streaming")
    assert rows.attrs["engine"] == "streaming" and rows.attrs["skips"] == {}
    smsweep.write_results(rows, tmp_path / "rows.csv")
    assert "meta" not in smsweep.read_results(tmp_path / "rows.csv").attrs
    # A task set counts once per group, whatever the number of its rows: with
    # "each" wherever it has one, with "common" only with all four (H, Theta).
    each = stats.schedulability(rows, by=["SMLP", "H"], population="each").set_index(["SMLP", "H"])
    for (smlp, h), n in each["n"].items():
        assert n == rows[(rows["H"] == h) & (rows["SMLP"] == smlp)]["TS"].nunique()
    configurations = rows.groupby("TS")[["H", "Theta"]].apply(lambda g: len(g.drop_duplicates()))
    complete = (configurations == 4).sum()
    assert (stats.schedulability(rows, by=["SMLP", "H"])["n"] == complete).all()


def test_paired_compares_the_policies_asked_for():
    # A third policy value (2) beside the hand frame: its misses are those of
    # SMLP 0 plus one, so 2 - 0 is +1 in every set and 1 - 2 is the hand
    # differences minus one.
    frame = hand_frame()
    third = frame[frame["SMLP"] == 0].assign(SMLP=2, dlmiss=lambda f: f["dlmiss"] + 1)
    frame = pandas.concat([frame, third], ignore_index=True)
    cases = [
        ("the default is SMLP 1 minus SMLP 0", {}, DIFFERENCES.mean()),
        ("SMLP 2 minus SMLP 0", {"policies": (2, 0)}, 1.0),
        ("SMLP 1 minus SMLP 2", {"policies": (1, 2)}, DIFFERENCES.mean() - 1),
    ]
    for label, keywords, mean in cases:
        table = stats.paired(frame, "dlmiss", by=["H", "Theta"], population="each",
                             interval="t", **keywords)
        assert table[table["Theta"] == 10.0].iloc[0]["mean"] == pytest.approx(mean), label
    pairs = stats.paired_differences(frame, policies=(2, 0))
    assert {"smlp2", "smlp0", "difference"} <= set(pairs.columns)
    with pytest.raises(ValueError):
        stats.paired_differences(frame, policies=(1, 1))


def test_the_tables_of_kinds_are_the_program_s(program):
    # The policies and the task-statistics columns the module uses are those
    # the program states (--kinds), in the same order.
    kinds = json.loads(program("--kinds"))
    assert smsweep.SM_POLICIES == [(p["value"], p["name"]) for p in kinds["policies"]]
    assert list(smsweep.TASK_STATS_DTYPES.items()) == [
        (c["name"], c["type"]) for c in kinds["taskStatsColumns"]]

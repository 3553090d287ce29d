#!/usr/bin/env python3
"""A study in a few lines: a batch generated from Python; per SM policy the share of task
sets without a deadline miss against the utilisation they reached (usum), with 95% Wilson
intervals and n; the paired difference SMLP 1 minus SMLP 0 of the misses per task set with
its 95% bootstrap interval. Usage: examples/study.py [FIGURE] (default study.png)."""
import sys

import matplotlib.pyplot as plt

import smsweep
from smsweep import stats

rows = smsweep.batch(utilization=(0.2, 1.0, 0.1), cores=(4, 4, 1), periods=[(10, 100)],
                     tasks=12, task_sets=50, h=4, theta=25, p=0.5, horizon=1000, seed=7, jobs=True)
rows["usum_bin"] = stats.utilisation_bins(rows)  # bins of 0.1 about the target values
# A task set is schedulable under a policy when its run had no deadline miss; it
# counts once, and only with a row under both policies (the common population).
shares = stats.schedulability(rows, by=["SMLP", "usum_bin"])
paired = stats.paired(rows, "dlmiss", by=["usum_bin"], seed=1)

figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4), constrained_layout=True)
for smlp, label in ((1, "SMLP 1: SMs chosen per request"), (0, "SMLP 0: whole pool")):
    points = shares[shares["SMLP"] == smlp]
    error = [points["share"] - points["wilson_low"], points["wilson_high"] - points["share"]]
    left.errorbar(points["usum_bin"], points["share"], yerr=error, capsize=3, marker="o",
                  label=label)
    for x, y, n in zip(points["usum_bin"], points["share"], points["n"]):
        left.annotate("%d" % n, (x, y), textcoords="offset points", xytext=(4, 4), fontsize=7)
left.set(xlabel="achieved normalised utilisation usum", ylabel="share of task sets without a miss",
         title="M 4, H 4, Theta 25 ms; n beside each point", ylim=(-0.02, 1.05))
left.legend()
right.errorbar(paired["usum_bin"], paired["mean"], capsize=3, marker="o",
               yerr=[paired["mean"] - paired["low"], paired["high"] - paired["mean"]])
right.axhline(0, color="0.3", linewidth=0.8)
right.set(xlabel="achieved normalised utilisation usum", ylabel="misses, SMLP 1 - SMLP 0 (mean)",
          title="Paired per task set, 95% bootstrap interval (seed 1)")
path = sys.argv[1] if len(sys.argv) > 1 else "study.png"
figure.savefig(path)
print("Wrote", path)

#!/usr/bin/env python3
"""A study in a few lines: a batch generated from Python, the share of task sets
without a deadline miss against utilisation for each SM policy, with 95% Wilson
intervals, saved as a figure. Usage: examples/study.py [FIGURE] (default study.png)."""
import sys

import matplotlib.pyplot as plt
import numpy as np

import smsweep

rows = smsweep.batch(utilization=(0.2, 1.0, 0.1), cores=(4, 4, 1), periods=[(10, 100)],
                     tasks=12, task_sets=50, h=4, theta=25, p=0.5, horizon=1000, seed=7)
# A task set is schedulable under a policy when its run had no deadline miss.
schedulable = rows.groupby(["SMLP", "u", "TS"])["dlmiss"].max().eq(0)
counts = schedulable.groupby(["SMLP", "u"]).agg(["sum", "count"])
n, share = counts["count"], counts["sum"] / counts["count"]
z = 1.96
centre = (share + z * z / (2 * n)) / (1 + z * z / n)
half = z * np.sqrt(share * (1 - share) / n + z * z / (4 * n * n)) / (1 + z * z / n)

figure, axis = plt.subplots(figsize=(6, 4))
for smlp, label in ((1, "SMLP 1: SMs chosen per request"), (0, "SMLP 0: whole pool")):
    axis.plot(share[smlp].index, share[smlp], marker="o", label=label)
    axis.fill_between(share[smlp].index, (centre - half)[smlp], (centre + half)[smlp], alpha=0.2)
axis.set(xlabel="normalised utilisation", ylabel="share of task sets without a miss",
         title="M 4, H 4, Theta 25 ms, up to %d task sets per point" % n.max(), ylim=(-0.02, 1.02))
axis.legend()
figure.savefig(sys.argv[1] if len(sys.argv) > 1 else "study.png")
print("Wrote", sys.argv[1] if len(sys.argv) > 1 else "study.png")

#!/usr/bin/env python3
"""Paired comparison of the two engines on generated task sets.

Runs one -a batch with -engine exact and again with -engine streaming (the
same options and seed, so the same task sets and lock requests), then, for
SMLP 1, pairs every task set's rows: per set, the misses summed over its
configurations and the mean worst blocking, streaming minus exact. Prints
the mean difference as a percentage of the exact mean with its standard
error (over sets), and the share of rows that differ.

Usage: bench/engine_pairs.py SMSWEEP SEED [EXTRA_OPTION...]
  e.g. bench/engine_pairs.py build/src/smsweep 2024 -periodGranularity 10
"""
import csv
import math
import os
import subprocess
import sys
import tempfile

BATCH = ("-a -utilMin 0.3 -utilMax 0.9 -utilStep 0.1 -Mmin 2 -Mmax 4 -Mstep 2 "
         "-tminset 10 100 -tmaxset 100 1000 -n 12 -taskSets 100 -Hmin 2 -Hmax 8 -Hstep 2 "
         "-Tmin 5 -Tmax 50 -Tstep 5 -p 0.5 -horizon 10000").split()
KEY = ("u", "Tmin", "Tmax", "M", "TS")


def run(binary, seed, engine, extra, folder):
    path = os.path.join(folder, engine + ".csv")
    subprocess.run([binary, *BATCH, "-seed", str(seed), "-engine", engine, "-o", path, *extra],
                   check=True, stdout=subprocess.DEVNULL)
    with open(path) as rows:
        return [row for row in csv.DictReader(rows) if row["SMLP"] == "1"]


def per_set(rows):
    sets = {}
    for row in rows:
        entry = sets.setdefault(tuple(row[k] for k in KEY), [0.0, 0.0, 0])
        entry[0] += float(row["dlmiss"])
        entry[1] += float(row["wpiblock"])
        entry[2] += 1
    return {key: (misses, blocking / count) for key, (misses, blocking, count) in sets.items()}


def paired(exact, streaming, index):
    keys = sorted(set(exact) & set(streaming))
    differences = [streaming[k][index] - exact[k][index] for k in keys]
    base = sum(exact[k][index] for k in keys) / len(keys)
    mean = sum(differences) / len(differences)
    sd = math.sqrt(sum((d - mean) ** 2 for d in differences) / (len(differences) - 1))
    se = sd / math.sqrt(len(differences))
    return 100 * mean / base, mean / se if se > 0 else float("nan"), len(keys)


def main(argv):
    binary, seed, extra = argv[0], argv[1], argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        exact_rows = run(binary, seed, "exact", extra, folder)
        streaming_rows = run(binary, seed, "streaming", extra, folder)
    assert len(exact_rows) == len(streaming_rows)
    differ = {c: sum(a[c] != b[c] for a, b in zip(exact_rows, streaming_rows)) / len(exact_rows)
              for c in ("dlmiss", "wpiblock")}
    exact, streaming = per_set(exact_rows), per_set(streaming_rows)
    misses, misses_se, sets = paired(exact, streaming, 0)
    blocking, blocking_se, _ = paired(exact, streaming, 1)
    print(f"seed {seed} {' '.join(extra) or '(default generator)'}: {sets} sets, "
          f"{len(exact_rows)} rows of SMLP 1")
    print(f"  misses {misses:+.2f}% ({misses_se:+.1f} se), worst blocking {blocking:+.2f}% "
          f"({blocking_se:+.1f} se); rows differing: dlmiss {100 * differ['dlmiss']:.0f}%, "
          f"wpiblock {100 * differ['wpiblock']:.0f}%")


if __name__ == "__main__":
    main(sys.argv[1:])

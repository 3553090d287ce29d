#!/usr/bin/env bash
# The hyperperiods of generated task sets for several -periodGranularity
# values: SETS sets (default 1000, seeds 1..SETS) of N tasks (default 10)
# with periods TMIN..TMAX ms (default 10..1000) for each G (default 1 5 10
# 50), written by `smsweep -t` and folded into their exact least common
# multiple (Python integers, no overflow). Prints per G the quantiles of the
# hyperperiod and the shares of sets an exact run takes whole (at most
# 2147483647 ms) or that exceed 10^12 ms.
#
#   bench/hyperperiod_distribution.sh
#   SETS=200 N=20 bench/hyperperiod_distribution.sh 1 10 100
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
sets=${SETS:-1000}
tasks=${N:-10}
tmin=${TMIN:-10}
tmax=${TMAX:-1000}
granularities=${*:-1 5 10 50}

echo "hyperperiods of $sets sets of $tasks tasks, periods $tmin..$tmax ms, -m 4 -u 0.5, seeds 1..$sets"
for g in $granularities; do
  for ((s = 1; s <= sets; s++)); do
    build/src/smsweep -t -o "$out/g$g-$s.csv" -m 4 -tmin "$tmin" -tmax "$tmax" -n "$tasks" \
      -u 0.5 -periodGranularity "$g" -seed "$s" >/dev/null
  done
done
python3 - "$out" "$sets" $granularities <<'PY'
import math
import sys

folder, sets, granularities = sys.argv[1], int(sys.argv[2]), sys.argv[3:]


def hyperperiod(path):
    with open(path) as f:
        next(f)
        return math.lcm(*(int(float(line.split(",")[1])) for line in f if line.strip()))


def quantile(values, q):
    return values[min(len(values) - 1, int(q * len(values)))]


print(f"{'G':>4} {'min':>10} {'10%':>10} {'median':>10} {'90%':>10} {'max':>10}"
      f" {'<=2^31-1':>9} {'>1e12':>7}")
for g in granularities:
    values = sorted(hyperperiod(f"{folder}/g{g}-{s}.csv") for s in range(1, sets + 1))
    whole = sum(v <= 2147483647 for v in values) / len(values)
    huge = sum(v > 10**12 for v in values) / len(values)
    cells = " ".join(f"{quantile(values, q):>10.3g}" for q in (0.0, 0.1, 0.5, 0.9, 1.0))
    print(f"{g:>4} {cells} {whole:>9.1%} {huge:>7.1%}")
PY

#!/usr/bin/env bash
# How the exact engine's time grows with the number of tasks with lock
# requests, against another build of smsweep. Task sets of SIZES tasks
# (default 10000 20000 40000 80000; periods 10..1000 ms, M 16, utilisation
# 0.7 x M) run `-s` at -p 0.5, H 4, Theta 25, for HORIZON ms (default 500),
# one thread, REPEAT alternating runs per build (default 3). Each figure is
# the median CPU time (user and system) of a build relative to the same
# build at the first size, so a linear engine doubles from one size to the
# next and a quadratic one quadruples; "streaming" is the candidate's
# streaming engine, one run per size, for how the same work grows there;
# "base/cand" is the baseline's median over the candidate's at that size. Every run's rows are compared with the
# baseline's first run of that size byte for byte ("same" or "differ").
#
# The last line runs LARGE tasks (default 1000000) at -p 0.5 through both
# engines of the candidate and gives exact/streaming; the baseline's exact
# engine runs once with a limit of BASELINE_LIMIT seconds (default 150) and
# is reported as "no row" when it does not finish (it is killed then: a
# first SIGTERM would let its runs in progress finish).
#
#   bench/exact_lock_scaling.sh BASELINE_SMSWEEP [CANDIDATE_SMSWEEP]
#   REPEAT=5 SIZES="5000 10000 20000" bench/exact_lock_scaling.sh ../old/build/src/smsweep
#
# The candidate defaults to build/src/smsweep. Exits 1 when any rows differ.
set -euo pipefail
baseline=${1:?usage: bench/exact_lock_scaling.sh BASELINE_SMSWEEP [CANDIDATE_SMSWEEP]}
candidate=${2:-build/src/smsweep}
sizes=${SIZES:-10000 20000 40000 80000}
horizon=${HORIZON:-500}
repeat=${REPEAT:-3}
large=${LARGE:-1000000}
baselineLimit=${BASELINE_LIMIT:-150}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
differ=0

# cpuSeconds PROGRAM ENGINE TASKSET ROWS: one `-s` run writing ROWS; prints
# its CPU time (s).
cpuSeconds() {
  /usr/bin/time -f "%U %S" -o "$out/time.txt" "$1" -s -i "$3" -o "$4" -m 16 -Hmin 4 -Hmax 4 \
    -Hstep 1 -Tmin 25 -Tmax 25 -Tstep 1 -p 0.5 -seed 4 -threads 1 -horizon "$horizon" \
    -engine "$2" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$out/time.txt"
}

# medianOf LIST...: the median of the numbers given.
medianOf() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# sameRows FILE: whether FILE matches the baseline's rows byte for byte.
sameRows() { cmp -s "$out/base.csv" "$1"; }

echo "== exact engine, -p 0.5, M 16, horizon $horizon ms, median of $repeat; CPU time / first size"
first_base="" first_cand="" first_streaming=""
for n in $sizes; do
  taskSet="$out/ts$n.csv"
  "$candidate" -t -o "$taskSet" -m 16 -tmin 10 -tmax 1000 -n "$n" -u 0.7 -seed 5 >/dev/null
  bases="" cands="" verdict=same
  for ((r = 0; r < repeat; r++)); do
    rows="$out/base.csv"
    ((r > 0)) && rows="$out/base_again.csv"
    bases+="$(cpuSeconds "$baseline" exact "$taskSet" "$rows") "
    ((r > 0)) && ! sameRows "$rows" && verdict=differ
    cands+="$(cpuSeconds "$candidate" exact "$taskSet" "$out/cand.csv") "
    sameRows "$out/cand.csv" || verdict=differ
  done
  [[ $verdict == same ]] || differ=1
  streaming=$(cpuSeconds "$candidate" streaming "$taskSet" "$out/streaming.csv")
  # shellcheck disable=SC2086
  base=$(medianOf $bases)
  # shellcheck disable=SC2086
  cand=$(medianOf $cands)
  first_base=${first_base:-$base}
  first_cand=${first_cand:-$cand}
  first_streaming=${first_streaming:-$streaming}
  awk -v n="$n" -v b="$base" -v c="$cand" -v s="$streaming" -v fb="$first_base" \
    -v fc="$first_cand" -v fs="$first_streaming" -v v="$verdict" 'BEGIN {
      printf "%7d tasks  baseline %6.2f  candidate %6.2f  streaming %6.2f  base/cand %6.2f  rows %s\n",
        n, b / fb, c / fc, s / fs, b / c, v }'
done

taskSet="$out/large.csv"
"$candidate" -t -o "$taskSet" -m 16 -tmin 10 -tmax 1000 -n "$large" -u 0.7 -seed 5 >/dev/null
exact=$(cpuSeconds "$candidate" exact "$taskSet" "$out/cand.csv")
streaming=$(cpuSeconds "$candidate" streaming "$taskSet" "$out/streaming.csv")
# In a subshell of its own, whose note of the kill goes nowhere.
if (timeout -s KILL "$baselineLimit" "$baseline" -s -i "$taskSet" -o "$out/base.csv" -m 16 \
  -Hmin 4 -Hmax 4 -Hstep 1 -Tmin 25 -Tmax 25 -Tstep 1 -p 0.5 -seed 4 -threads 1 \
  -horizon "$horizon" >/dev/null 2>&1; exit $?) 2>/dev/null; then
  verdict="baseline rows same"
  sameRows "$out/cand.csv" || verdict="baseline rows differ" differ=1
else
  verdict="baseline: no row within $baselineLimit s"
fi
awk -v n="$large" -v e="$exact" -v s="$streaming" -v v="$verdict" \
  'BEGIN { printf "%7d tasks  candidate exact/streaming %6.2f  %s\n", n, e / s, v }'
exit "$differ"

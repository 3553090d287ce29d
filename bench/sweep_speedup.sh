#!/usr/bin/env bash
# Sweeps the bundled example over H 1..8 and Theta 1..40 with -threads 1 and
# with every hardware thread, and prints wall times, the speedup and the
# target 0.8 x min(threads, runs per H). Each figure is the best of three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
args=(-s -i examples/taskset.csv -m 4 -Hmin 1 -Hmax 8 -Hstep 1 -Tmin 1 -Tmax 40 -Tstep 1
      -p 0.5 -seed 1)
# Best wall time of three runs with $1 threads, in seconds.
wall() {
  local TIMEFORMAT=%R
  for _ in 1 2 3; do
    { time build/src/smsweep "${args[@]}" -o "$out/$1.csv" -threads "$1" >/dev/null; } 2>&1
  done | sort -n | head -1
}
one=$(wall 1)
before=$(stealReading)
all=$(wall "$threads")
steal=$(stealFraction "$before" "$(stealReading)")
cmp -s "$out/1.csv" "$out/$threads.csv" && same=yes || same=NO
# Runs per H: rows of the H with the most rows.
perH=$(tail -n +2 "$out/1.csv" | cut -d, -f7 | sort | uniq -c | sort -rn | head -1 | awk '{print $1}')
awk -v one="$one" -v all="$all" -v t="$threads" -v perH="$perH" -v same="$same" -v steal="$steal" 'BEGIN {
  printf "threads 1: %.3f s\nthreads %d: %.3f s\n", one, t, all
  printf "speedup %.2f (target >= %.2f; runs per H up to %d)\nidentical rows: %s\n",
    one / all, 0.8 * (t < perH ? t : perH), perH, same
  printf "CPU time taken by the hypervisor during the run on all threads: %.0f%%\n", 100 * steal
}'
